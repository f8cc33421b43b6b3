#pragma once

// What the tests that run the toolkit in their own process share: acting once a modal loop runs,
// letting the events already posted reach their receivers before a check, and picture files
// that fail only once their pixels are read.

#include <QSize>
#include <QString>
#include <functional>

namespace testsupport
{

// Runs Action from the event loop as soon as a modal loop (a menu, a dialog) has started, once
// When() gives true; gives up after ten seconds, reports that as a test failure and closes the
// active popup and modal window, so that a test cannot hang.
void WhenModal(std::function<bool()> When, std::function<void()> Action);

// Delivers every event posted so far, and those that their delivery posts, up to a marker event
// posted now: what a handler left for later has happened once this returns. Returns false if the
// marker did not come within Seconds.
bool DeliverPostedEvents(double Seconds = 10);

// Writes a one-colour picture of Size in Format ("PNG" or "JPEG") to Path, cut off where a reader
// has its header but not yet its pixels: a PNG a few bytes into its compressed pixels (the chunk
// IDAT), a JPEG after its first 20 bytes. Returns whether the file was written.
bool WriteCutOffPicture(const QString& Path, const char* Format, QSize Size);

} // namespace testsupport
