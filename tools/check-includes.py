#!/usr/bin/python3
"""Checks the include graph of src/:

- no cycle between modules: a module is a header and its source file (platform/forms.h and
  platform/forms.cpp), and module A depends on module B when A's header or source file includes
  B's header;
- the applet (src/main, src/about, src/taverlin) includes no header of Qt Widgets: the toolkit's
  widgets are the platform layer's (src/platform) affair.

Prints each cycle and each forbidden include, and exits with 1 when there is one.

    check-includes.py [SRC_DIR]
"""

import os
import re
import sys

APPLET = ("main", "about", "taverlin")
QT_WIDGETS_DIRS = ("/usr/include/x86_64-linux-gnu/qt5/QtWidgets", "/usr/include/qt5/QtWidgets")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def widgets_headers():
    names = {"QtWidgets"}
    for folder in QT_WIDGETS_DIRS:
        if os.path.isdir(folder):
            names.update(os.listdir(folder))
    return names


def main():
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), "..", "src"))
    widgets = widgets_headers()
    graph, problems = {}, []
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            module = os.path.splitext(relative)[0]
            graph.setdefault(module, set())
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for kind, header in INCLUDE.findall(text):
                if kind == '"' and header.endswith(".h"):
                    target = os.path.splitext(header)[0]
                    if target != module and os.path.exists(os.path.join(src, header)):
                        graph[module].add(target)
                elif kind == "<" and relative.split(os.sep)[0] in APPLET:
                    first = header.split("/")[0]
                    if first == "QtWidgets" or header in widgets:
                        problems.append(f"{relative} includes the toolkit's widget header <{header}>")

    # Cycles: strongly connected components of more than one module (Tarjan).
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    for component in cycles:
        edges = [f"{a} -> {b}" for a in component for b in sorted(graph[a]) if b in component]
        problems.append("modules that include each other: " + ", ".join(component) +
                        " (" + "; ".join(edges) + ")")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"Includes: {len(graph)} modules in {src}, no cycle, no widget header in the applet.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
