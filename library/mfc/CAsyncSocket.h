// CAsyncSocket: the system's only wrapper of an operating-system socket. A
// blocking IPv4 socket with the operation names and argument order of the MFC
// class it grew from, without event notification. The protocol library's
// data socket and listener derive from it.
//
// The object owns its descriptor: it gets one from Create (or from a
// listening socket's Accept) and closes it exactly once, in Close or in the
// destructor. Objects are not copyable.
//
// One thread at a time; the class takes no locks.
//
// Failures of the operating system are reported through the boolean result
// or the byte count; read GetLastError() right after. Calling an operation
// against its stated preconditions is a programming error: the process stops
// with an assertion naming the operation and the condition, in every build.
//
// Time-outs: by default every call blocks as the system does. SetTimeouts
// bounds Connect, Send and Receive; a call that runs out of time fails with
// GetLastError() == ETIMEDOUT and leaves the socket open for the caller to
// close. Accept and Listen are never bounded.
//
// Sends never raise SIGPIPE: a broken connection is reported as EPIPE.

#ifndef RAVELO_LIBRARY_MFC_CASYNCSOCKET_H_
#define RAVELO_LIBRARY_MFC_CASYNCSOCKET_H_

#include <sys/socket.h>

#include <cstdint>

#include "library/mfc/CString.h"

class CAsyncSocket {
 public:
  CAsyncSocket();
  virtual ~CAsyncSocket();
  CAsyncSocket(const CAsyncSocket&) = delete;
  CAsyncSocket& operator=(const CAsyncSocket&) = delete;

  // Opens an IPv4 socket of |nSocketType| (SOCK_STREAM or SOCK_DGRAM) and
  // binds it to |nSocketPort| (0: an ephemeral port) on |lpszSocketAddress|
  // (null: every interface). |lEvent| is accepted for the callers' sake and
  // has no effect: the socket stays blocking. When binding fails the
  // descriptor stays held until Close or destruction. A descriptor still held
  // from an earlier Create is closed first.
  bool Create(uint32_t nSocketPort = 0,
              int nSocketType = SOCK_STREAM,
              int32_t lEvent = 63,
              const char* lpszSocketAddress = nullptr);

  // |lpszSocketAddress| is a dotted IPv4 address or a host name (its first
  // IPv4 address); null binds every interface.
  bool Bind(uint32_t nSocketPort, const char* lpszSocketAddress = nullptr);
  bool Bind(const sockaddr* lpSockAddr, int nSockAddrLen);

  // |lpszHostAddress| is a dotted IPv4 address, used as it stands, or a host
  // name whose first IPv4 address is used. A port above 16 bits or a name
  // that does not resolve gives false (GetLastError(): EINVAL or
  // EHOSTUNREACH) without touching the descriptor.
  bool Connect(const char* lpszHostAddress, uint32_t nHostPort);
  bool Connect(const sockaddr* lpSockAddr, int nSockAddrLen);

  bool Listen(int nConnectionBacklog = 5);

  // Waits for a connection and hands its descriptor to |rConnectedSocket|,
  // which ends with -1 when the accept fails. A descriptor |rConnectedSocket|
  // still held is closed first, so it never leaks.
  virtual bool Accept(CAsyncSocket& rConnectedSocket,
                      sockaddr* lpSockAddr = nullptr,
                      socklen_t* lpSockAddrLen = nullptr);

  // Closes the descriptor if one is held. Keeps errno, so a caller may close
  // before it reads the error of the call that failed.
  virtual void Close();

  // Bytes read, 0 when the peer closed the connection in order, -1 on error.
  // With a time-out set, a call returns what has arrived so far (MSG_WAITALL
  // is not honoured).
  virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
  // Bytes written (possibly fewer than asked when a time-out is set), or -1.
  virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);

  bool SetSockOpt(int nOptionName,
                  const void* lpOptionValue,
                  int nOptionLen,
                  int nLevel = SOL_SOCKET);

  // The connected peer's address as dotted-decimal text and its port.
  bool GetPeerName(CString& rPeerAddress, uint32_t& rPeerPort);

  // The calling thread's last system error number.
  static int32_t GetLastError();

  // Bounds for Connect (|connect_ms|) and for each Send or Receive
  // (|io_ms|), in milliseconds; 0 or less waits as long as the system does.
  // Kept across Close and Create.
  void SetTimeouts(int connect_ms, int io_ms);
  int GetConnectTimeout() const { return mConnectTimeoutMs; }
  int GetIoTimeout() const { return mIoTimeoutMs; }

  // The descriptor, or -1 when none is held.
  int32_t GetSocket() const { return mSocket; }

 protected:
  int32_t mSocket;

 private:
  void CloseDescriptor();
  // Waits (bounded by |timeout_ms| when positive) for a connect in progress
  // and reports its outcome.
  bool FinishConnect(int timeout_ms);
  // Makes the descriptor's own receive time-out |timeout_ms| (0: none), with
  // a system call only when it differs from what was set last. False with
  // errno when it cannot be set.
  bool ApplyReceiveTimeout(int timeout_ms);

  int mConnectTimeoutMs = 0;
  int mIoTimeoutMs = 0;
  // The descriptor whose SO_RCVTIMEO we last set, and to what.
  int mReceiveTimeoutSocket = -1;
  int mReceiveTimeoutMs = 0;
};

#endif  // RAVELO_LIBRARY_MFC_CASYNCSOCKET_H_
