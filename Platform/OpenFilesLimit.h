#pragma once

namespace Platform {

// A desktop session starts programs with a soft limit of 1,024 open files, far under the hard one.
// Every connection, pipe and file takes one, and the booth's network faces may hold hundreds of
// connections: past the limit a print's pipes, a photo's file and the next connection all fail.

// Raises the soft limit of open files to the hard one and returns the soft limit now in force. Logs a
// line when it stays under `lowOpenFilesLimit`. Call it as the program starts, before any network face
// reads its budget.
long raiseOpenFilesLimit();

// The soft limit of open files now in force; a very large number when there is none.
long openFilesLimit();

// Under this many open files a busy booth may run short; raising the limit says so in the log.
constexpr long lowOpenFilesLimit = 4096;

// How many descriptors one network face may hold, the connections it keeps and those waiting to be
// closed together: a quarter of the soft limit read now, and never more than the face's own `fixedMax`.
// At least one. Read it when the face starts.
int networkFaceBudget(int fixedMax);

} // namespace Platform
