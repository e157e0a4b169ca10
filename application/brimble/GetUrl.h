#pragma once
// Plain transports of the helper: a download into a file read in pieces while waiting messages
// run, a fire-and-forget hit, and the helper's file test.
#include <QString>

namespace brimble::GetUrl {

constexpr unsigned kNoCacheWrite = 0x04000000u;  // INTERNET_FLAG_NO_CACHE_WRITE

// Downloads url into path, writing each piece as it arrives and letting waiting messages run
// meanwhile. An existing path is deleted first when overwrite is on, else the call returns
// true at once. False (and no file) when the request fails.
bool SaveUrlToFile(const QString& url, const QString& path, unsigned flags, bool overwrite);

// Starts a GET of url and returns without waiting; the reply is never read. The request
// lives until the run ends.
void ReadUrlStart(const QString& url, unsigned flags);

// True when anything exists at path, a folder included.
bool FileExists(const QString& path);

}  // namespace brimble::GetUrl
