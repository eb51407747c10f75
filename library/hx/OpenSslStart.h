// How a program that runs for the computer's whole uptime starts OpenSSL.
//
// OpenSSL normally loads the texts of all its error reasons on first use: a
// table of its own on the heap, built from tables spread over some 0.4 MB of
// libcrypto, resident for the process's life, for a text that only a failure
// ever shows. StartOpenSslWithoutErrorTexts leaves them out. OpenSSL's
// configuration (openssl.cnf, OPENSSL_CONF) still loads as before.
//
// An error is then described by its packed code, which names it in full:
// "error:1C8000AB:lib(57)::reason(171)" in place of "error:1C8000AB:Provider
// routines::key size too small". An administrator reads the words with
// `openssl errstr 1C8000AB`. Whatever logs an OpenSSL error logs that whole
// text (ERR_error_string_n), code included.
//
// Called once, from the daemon's main thread at its start, before any thread
// uses OpenSSL; a later call changes nothing, and nor does one after
// OpenSSL has loaded its texts. Not for libraries: the choice is the
// program's.

#ifndef RAVELO_LIBRARY_HX_OPENSSLSTART_H_
#define RAVELO_LIBRARY_HX_OPENSSLSTART_H_

// False when OpenSSL could not be started (no memory); OpenSSL then starts
// itself, texts and all, on first use.
bool StartOpenSslWithoutErrorTexts();

#endif  // RAVELO_LIBRARY_HX_OPENSSLSTART_H_
