#pragma once
// Processes: start a program with an argument vector (never through a shell), with or without
// waiting for its end; find running processes by their program file.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace platform::Process {

// Starts program with the arguments (the program itself is not repeated among them) and
// returns at once with the new process's id, or 0 when it could not be started (missing or
// not executable file). The child inherits the environment and the working folder; it is
// reaped when it ends, so that no zombie stays behind.
int64_t Start(const QString& program, const QStringList& arguments);

// Exit status of a process started by Start in this program: -1 while it runs (or when it is
// no such process), else its exit code (128 + the signal number when a signal ended it).
int ExitStatus(int64_t pid);

// The argument vector of a running process (/proc/<pid>/cmdline); empty when it has ended or
// cannot be read. An elevation program that has replaced itself by its target shows the
// target's.
QStringList CommandLine(int64_t pid);

// Starts program and waits for its end, without a time limit. Returns its exit code (128 +
// the signal number when a signal ended it), or -1 when it could not be started.
int StartAndWait(const QString& program, const QStringList& arguments);

// Ids of running processes whose program file is path (the target of /proc/<pid>/exe compared
// with path, symbolic links of path resolved), in the order of their ids: the first
// `skip` matches are passed over, at most `maxCount` are returned. Processes that may not
// be examined (another user's) are passed over.
QList<int64_t> FindByProgramFile(const QString& path, int maxCount, int skip = 0);

// The program file of this process (/proc/self/exe, links resolved); empty when unknown.
QString OwnProgramFile();

}  // namespace platform::Process
