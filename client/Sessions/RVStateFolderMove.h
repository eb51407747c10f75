// RVStateFolderMove: at start, moves the state files (GetCachePath.h's
// kStateFileNames: the ends not yet sent, the session in progress and its
// checkpoint, the reservation list with its marks) that an older daemon left
// in the cache folder to the state folder, where the daemon now keeps them.
// Nothing moves when "Client Cache File Directory" names a folder: every
// file stays there.
//
// One file's move, with only the old file present:
//   1. its two blobs are read (a file that cannot be read is left where it
//      is, with an error line, and nothing of it reaches the state folder);
//   2. they are written to a new file beside the target, synced, renamed
//      into place and the state folder synced (RVFile's kWrite);
//   3. the old file is removed and the cache folder synced.
// A kill before 2's rename leaves the old file alone (the next start moves
// it again); after it, both files are alike, and the next start finds both.
//
// When both are present, the state folder's file is the newer one, and the
// rule is, per file:
//   - the ends (RVClientTransactions.bin): every record of the old list that
//     the new one does not hold, byte for byte, is added to the new list,
//     which is saved; an end in both is kept once, one only in the old is
//     kept, so nothing is lost and nothing is sent twice;
//   - the checkpoint (RVClientCurrentSession.bin): an old one alike to the
//     new one is the same session; another is a session the daemon never
//     reported, whose end is added to the new list of ends (unless it holds
//     it already), so it is reported once, as a resend;
//   - the session data and the reservation list: the new one wins (the
//     daemon wrote it last; the old one's ends are reported by the two files
//     above).
// Then the old file is removed. Should that fail, what the old file holds is
// taken out of the new files again (its records out of the list of ends, a
// new checkpoint alike to it removed; a plain move's new file removed), so
// that an end is never in both when the engine runs: it could send one from
// the new file that a later start takes from the old one again. An old file
// that cannot be read whole is left alone and nothing of it is taken.
//
// The ends go first, so the checkpoint's end has its list to go to.
//
// Runs once, on the starting thread, before the engine loads any of these
// files. All file-system calls go through RVFileSystem.

#ifndef RAVELO_CLIENT_SESSIONS_RVSTATEFOLDERMOVE_H_
#define RAVELO_CLIENT_SESSIONS_RVSTATEFOLDERMOVE_H_

#include <string>

#include "library/mfc/CString.h"

class RVStateFolderMove {
 public:
  RVStateFolderMove() = delete;

  // What the move found, for the start-up's log line.
  struct Outcome {
    int moved = 0;   // only in the old folder; now in the new one
    int merged = 0;  // in both; the old one's records now in the new one
    int failed = 0;  // left in the old folder, with an error line each
  };

  // Moves every state file; raises nothing.
  static Outcome MoveStateFiles();

  // The old and the new real path of the state file |fileName|.
  static CString OldPath(const CString& fileName);
  static CString NewPath(const CString& fileName);
};

#endif  // RAVELO_CLIENT_SESSIONS_RVSTATEFOLDERMOVE_H_
