#pragma once
// Shared helpers of the agent's main module (the helper program keeps its own Module1 in
// namespace brimble).
#include <QString>

namespace Module1 {

// True when the native library reports the file as existing.
bool FileExists(const QString& path);
// Tells the native library to drop the agent's user-agent tag ("pavlune " + product version).
void RemoveUserAgentTag();
// "pavlune " followed by the ProductVersion of the installation folder's agent program; read
// afresh each time a request is prepared.
QString UserAgent();
// A random name of `count` lower-case letters, re-seeding before each letter.
QString RandomLetters(int count);

}  // namespace Module1
