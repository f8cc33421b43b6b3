#pragma once

// Runs Command as `/bin/sh -c Command` and waits for the shell, exactly as POSIX system(3): the
// shell gets this process's environment and open files unchanged; while it runs, this process
// ignores SIGINT and SIGQUIT and blocks SIGCHLD, and the shell starts with the earlier actions
// and mask; a wait that a signal interrupts is resumed. Returns the shell's wait status (127 as
// exit code when /bin/sh cannot be run), or -1 when no child can be made or the wait fails.
// Raises nothing. A null Command runs nothing and tells whether a shell is there (non-zero).
int fpSystem(const char* Command);
