// The project's figures that have a bare reference, each measured paired
// (bench/paired.h) so that its ratio holds on a busy host:
//
// - the codec: a reply built, encrypted, decrypted and read back whole, at
//   about 1 KiB (30 fields) and 10 KiB (300 fields, past what a packet holds
//   inline, as a reservation list or a prompts table is), beside OpenSSL's
//   AES-128-CBC encrypting and decrypting as many bytes under a fresh key;
// - the request: HXComClient::SendSyncPacket of a small encrypted request to
//   our listener on the loopback address and its reply read, beside a bare
//   TCP ping-pong of the same byte counts (each side waits in poll before it
//   reads, as every bounded receive does);
// - the reservation load: the scheduled list loaded from a file of 10,000
//   reservations, beside a bare load of the same file: read whole, decrypted
//   and checked with the same ciphers, every item parsed into plain values
//   (texts into std::string).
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

}  // namespace bench

#endif  // RAVELO_BENCH_PAIRED_FIGURES_H_
