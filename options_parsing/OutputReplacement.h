// Outputs that replace an existing file. The task writes to a hidden temporary file beside the
// target, which takes the target's place only when the run ends with media written; until then,
// and whenever the task fails or is removed, the user's file stays as it was.
#pragma once

#include <string>

struct TOutputFile;

// The local path a library file name opens: the name without a "file:" prefix, or empty for
// another protocol (pipe:, http:, a memory stream ...).
std::string LocalOutputPath(const std::string& AUrl);

// Called just before the output is opened. When AUrl names an existing regular file (a link is
// followed to the file it names), creates the temporary file, records the names in AFile and
// returns the library name to open instead; otherwise, or when no temporary file can be made
// beside the target, returns AUrl and the file is written in place as before.
std::string BeginReplacement(const void* ASender, TOutputFile* AFile, const std::string& AUrl);

// Closes the output's file (when its muxer writes one) and settles it on disk. A file written in
// place is deleted when it is left empty. A temporary file replaces its target when ACommit is
// set and it holds bytes, taking over the target's permissions; otherwise it is deleted and the
// target is left untouched. With ARemovePartial, a file written in place that is not committed is
// deleted whatever its size (a failed or unusable output). Returns the reason when the
// replacement failed, else "".
std::string CloseOutputOnDisk(TOutputFile* AFile, bool ACommit, bool ARemovePartial = false);

// Deletes a temporary file that never took its target's place (nothing when there is none).
void DropReplacement(TOutputFile* AFile);

// The name the task was asked to write (the muxer context's name is the temporary file's while
// a replacement is in progress); for messages.
const char* OutputFileName(const TOutputFile* AFile);

// Deletes every temporary file of a replacement still in progress in this process. Only
// async-signal-safe calls (unlink over a table filled before the runs): a signal handler that
// ends the program at once calls it so that no hidden ".part" file survives.
void UnlinkPendingReplacementsFromSignal();

// The temporary files of replacements in progress, as the signal handler's table holds them.
int PendingReplacementCount();
