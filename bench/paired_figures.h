// The project's figures that have a bare reference, each measured paired
// (bench/paired.h) so that its ratio holds on a busy host:
//
// - the codec: a reply built, encrypted, decrypted and read back whole, at
//   about 1, 10 and 100 KiB (the larger past what a packet holds inline, as
//   a reservation list or a prompts table is), in two shapes: mixed fields
//   (about 37 bytes each) and a reservation table's dense ones (17 to a row
//   of some 130 bytes, a date among them), beside OpenSSL's AES-128-CBC
//   encrypting and decrypting as many bytes under a fresh key. The
//   reference is fair: it is the one piece of work the codec cannot skip,
//   done through contexts made once. Batches hold at least 50 ms of the
//   reference's thread CPU time, and each pair's ratio is given by thread
//   CPU time as well as wall time: a batch cut short by other work on a
//   shared core grows in wall time only;
// - the request: HXComClient::SendSyncPacket of a small encrypted request to
//   our listener on the loopback address and its reply read, beside a bare
//   TCP ping-pong of the same byte counts, each side receiving as the
//   project's client does: one blocking recv after another under the
//   socket's receive time-out, no poll before it;
// - the reservation load: the scheduled list loaded from a file of 10,000
//   and of 100,000 reservations, beside the plain load of the same file:
//   one read of its whole size, EVP decryption and SHA-1, a typed parse of
//   every item into plain records and one localtime_r per date (why each
//   reference is fair: beside it in paired_figures.cpp).
//
// Every figure also gives the thread's CPU time and its page faults per
// operation for each half (paired.h).
//
// Call from one thread, with RAVELO_ROOT naming a temporary root whose cache
// folder this may write (the reservation file is made there and removed).

#ifndef RAVELO_BENCH_PAIRED_FIGURES_H_
#define RAVELO_BENCH_PAIRED_FIGURES_H_

namespace bench {

// Prints one line per figure: times, median ratio, quartiles and extremes
// over |pairs| pairs, and the target. With |only|, just the figures whose
// group ("codec", "request", "load") it names.
void PrintPairedFigures(int pairs, const char* only = nullptr);

// Prints the process's anonymous memory before and after loading the
// scheduled list from a file of |reservations| reservations, beside the
// file's size, then again once the list has been dropped and loaded again
// (as a failed update reloads it). Run it in a process of its own, before
// any figure above: those set the heap (SetFiguresAllocator), this one
// measures the heap as the daemon has it.
void PrintLoadMemory(int reservations);

}  // namespace bench

#endif  // RAVELO_BENCH_PAIRED_FIGURES_H_
