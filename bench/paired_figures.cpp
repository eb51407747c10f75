#include "bench/paired_figures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/list_curves.h"
#include "bench/loopback_server.h"
#include "bench/paired.h"
#include "client/Reservations/CScheduledReservationList.h"
#include "client/Utilities/GetCachePath.h"
#include "client/Utilities/RVCachePath.h"
#include "library/hx/Blob.h"
#include "library/hx/Crypt.h"
#include "library/hx/HXException.h"
#include "library/hx/ProtocolKeys.h"
#include "library/hxcom/HXComClient.h"
#include "library/hxcom/HXComDecodePacket.h"
#include "library/hxcom/HXComEncodePacket.h"
#include "library/hxcom/HXComServerSuccessPacket.h"
#include "library/hxcom/HXComSingleListener.h"
#include "library/hxcom/HXComSingleServer.h"

namespace bench {
namespace {

// What keeps the compiler from dropping work whose result is unused.
template <typename T>
void Keep(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

const uint8_t kSessionKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// ---- The codec ----------------------------------------------------------

// A reply's field shape: how |units| of it are built into a packet and read
// back from one.
struct ReplyShape {
  const char* name;
  void (*build)(HXComEncodePacket* packet, int units);
  void (*read)(HXComDecodePacket* packet, int units);
};

// The mixed shape, one unit a group of a session's reply: 14 texts (some
// scrambled), 11 integers, 3 binaries; about 1 KiB on the wire with the verb
// and the status.
constexpr int kTexts = 14;
constexpr int kIntegers = 11;
constexpr int kBinaries = 3;

const char* Text(int i) {
  static const char* const kTexts[] = {
      "Main Library - Public Computer 14, second floor reading room",
      "Reservations are held for fifteen minutes after the start time",
      "Patron 29384756102 has 45 minutes left of today's allowance",
      "Please save your work: this session ends in five minutes",
  };
  return kTexts[i % 4];
}

const std::vector<HXBlob>& Binaries() {
  static const std::vector<HXBlob> binaries = [] {
    std::vector<HXBlob> made;
    for (int i = 0; i < kBinaries; ++i) {
      uint8_t bytes[16];
      for (int b = 0; b < 16; ++b)
        bytes[b] = static_cast<uint8_t>(i * 16 + b);
      made.emplace_back(bytes, sizeof(bytes));
    }
    return made;
  }();
  return binaries;
}

void BuildMixed(HXComEncodePacket* packet, int groups) {
  const std::vector<HXBlob>& binaries = Binaries();
  packet->EncodeInteger8('S');
  for (int group = 0; group < groups; ++group) {
    for (int i = 0; i < kTexts; ++i)
      packet->EncodeString(Text(i), i % 3 == 0);
    for (int i = 0; i < kIntegers; ++i)
      packet->EncodeInteger32(i * 1000003, i % 4 == 0);
    for (int i = 0; i < kBinaries; ++i)
      packet->EncodeBinary(binaries[static_cast<size_t>(i)], i == 0);
  }
}

void ReadMixed(HXComDecodePacket* packet, int groups) {
  packet->DecodeResponseStatus();
  CString text;
  int32_t number = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  for (int group = 0; group < groups; ++group) {
    for (int i = 0; i < kTexts; ++i)
      packet->DecodeString(&text);
    for (int i = 0; i < kIntegers; ++i)
      packet->DecodeInteger32(&number);
    for (int i = 0; i < kBinaries; ++i)
      packet->DecodeBinary(&data, &length);
  }
  Keep(text.c_str());
  Keep(number);
  Keep(data);
}

// The dense shape, one unit a row of the server's reservation table: its 17
// cells, each a field of its own (8 integers, 8 short or empty texts, the
// passwords scrambled, one date), some 130 bytes. The cells are read as
// fields: the table's own bookkeeping (column names, cells kept as values
// and found by name) is the list reader's cost, not the codec's.
struct ReservationRow {
  const char* logon_id;
  const char* first_name;
  const char* last_name;
  const char* description;
  const char* password;
};

const ReservationRow& Row(int row) {
  static const ReservationRow kRows[] = {
      {"29384756102", "Pat", "Ron", "", ""},
      {"29384756117", "Alexandra", "Montgomery", "Homework club", ""},
      {"guest04", "", "", "Job centre session", "blue7"},
      {"29384756125", "Li", "Wu", "", ""},
  };
  return kRows[row % 4];
}

const COleDateTime& RowStart() {
  static const COleDateTime start(2026, 12, 18, 14, 30, 0);
  return start;
}

void BuildReservations(HXComEncodePacket* packet, int rows) {
  packet->EncodeInteger8('S');
  for (int row = 0; row < rows; ++row) {
    const ReservationRow& r = Row(row);
    packet->EncodeInteger32(1);  // the action
    packet->EncodeInteger32(40000 + row);
    packet->EncodeInteger32(row % 7 == 0);
    packet->EncodeString(r.logon_id);
    packet->EncodeString("");  // the alias
    packet->EncodeString(r.first_name);
    packet->EncodeString(r.last_name);
    packet->EncodeDateTime(RowStart());
    packet->EncodeInteger32(60);
    packet->EncodeInteger32(0);  // priority
    packet->EncodeInteger32(row % 5 == 0);
    packet->EncodeString(r.description);
    packet->EncodeString("");  // the owner
    packet->EncodeString(r.password, true);
    packet->EncodeInteger32(r.password[0] != '\0');
    packet->EncodeString(r.password[0] != '\0' ? r.logon_id : "");
    packet->EncodeString(r.password, true);
  }
}

void ReadReservations(HXComDecodePacket* packet, int rows) {
  packet->DecodeResponseStatus();
  CString text;
  int32_t number = 0;
  COleDateTime start;
  for (int row = 0; row < rows; ++row) {
    for (int i = 0; i < 3; ++i)
      packet->DecodeInteger32(&number);
    for (int i = 0; i < 4; ++i)
      packet->DecodeString(&text);
    packet->DecodeDateTime(&start);
    for (int i = 0; i < 3; ++i)
      packet->DecodeInteger32(&number);
    for (int i = 0; i < 3; ++i)
      packet->DecodeString(&text);
    packet->DecodeInteger32(&number);
    for (int i = 0; i < 2; ++i)
      packet->DecodeString(&text);
  }
  Keep(text.c_str());
  Keep(number);
  Keep(start);
}

const ReplyShape kMixed = {"mixed", BuildMixed, ReadMixed};
const ReplyShape kDense = {"dense", BuildReservations, ReadReservations};

// The reply built, encrypted, decrypted and read, |count| times.
void CodecRoundTrips(const ReplyShape& shape, int units, int count) {
  for (int i = 0; i < count; ++i) {
    HXComEncodePacket reply("GET_SESSION_INFO", 77);
    shape.build(&reply, units);
    HXBlob wire = reply.GetPacketData(true, kSessionKey);
    HXComDecodePacket::DecryptPacket(&wire, kSessionKey);
    HXComDecodePacket received(std::move(wire));
    shape.read(&received, units);
  }
}

uint32_t EncryptedSize(const ReplyShape& shape, int units) {
  HXComEncodePacket packet("GET_SESSION_INFO", 1);
  shape.build(&packet, units);
  return packet.GetPacketData(true, kSessionKey).GetSize();
}

// The units of |shape| whose packet comes nearest |bytes| on the wire.
int UnitsFor(const ReplyShape& shape, uint32_t bytes) {
  const double one = EncryptedSize(shape, 1);
  const double each = EncryptedSize(shape, 2) - one;
  return std::max(1, static_cast<int>((bytes - one) / each + 1.5));
}

// OpenSSL alone: as many bytes as the packet's encrypted part, encrypted and
// decrypted under a fresh key each time, through contexts made once.
class BareAes {
 public:
  explicit BareAes(uint32_t size)
      : mSize(size), mClear(size, 0x5A), mCipher(size + 16), mBack(size + 16) {
    const uint8_t iv[16] = {};
    EVP_CipherInit_ex(mEncrypt, EVP_aes_128_cbc(), nullptr, kSessionKey, iv, 1);
    EVP_CipherInit_ex(mDecrypt, EVP_aes_128_cbc(), nullptr, kSessionKey, iv, 0);
    EVP_CIPHER_CTX_set_padding(mEncrypt, 0);
    EVP_CIPHER_CTX_set_padding(mDecrypt, 0);
  }
  ~BareAes() {
    EVP_CIPHER_CTX_free(mEncrypt);
    EVP_CIPHER_CTX_free(mDecrypt);
  }
  BareAes(const BareAes&) = delete;
  BareAes& operator=(const BareAes&) = delete;

  void RoundTrips(int count) {
    const uint8_t iv[16] = {};
    for (int n = 0; n < count; ++n) {
      uint8_t key[16];
      for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(kSessionKey[i] ^ mCounter);
      ++mCounter;
      int written = 0;
      EVP_CipherInit_ex(mEncrypt, nullptr, nullptr, key, iv, 1);
      EVP_CipherUpdate(mEncrypt, mCipher.data(), &written, mClear.data(), static_cast<int>(mSize));
      EVP_CipherInit_ex(mDecrypt, nullptr, nullptr, key, iv, 0);
      EVP_CipherUpdate(mDecrypt, mBack.data(), &written, mCipher.data(), static_cast<int>(mSize));
      Keep(mBack.data());
    }
  }

 private:
  const uint32_t mSize;
  std::vector<uint8_t> mClear, mCipher, mBack;
  EVP_CIPHER_CTX* mEncrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* mDecrypt = EVP_CIPHER_CTX_new();
  uint8_t mCounter = 0;
};

double ThreadCpuNs() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The thread CPU time of each batch of |work|, per operation, beside the
// wall time the harness takes: a batch the scheduler interrupts on a shared
// core grows in wall time only.
class CpuTimed {
 public:
  explicit CpuTimed(std::function<void(int)> work) : mWork(std::move(work)) {}

  void operator()(int count) {
    const double start = ThreadCpuNs();
    mWork(count);
    mNs.push_back((ThreadCpuNs() - start) / count);
  }
  // Batch |index| (0 is the harness's unmeasured warm-up pair).
  double At(size_t index) const { return mNs[index]; }
  size_t Batches() const { return mNs.size(); }

 private:
  std::function<void(int)> mWork;
  std::vector<double> mNs;
};

// Enough operations for a batch of at least |ms| milliseconds of thread CPU
// time for |work| (the faster half of a pair, so both halves reach it):
// shorter batches are cut by a shared core's other work and pull the ratio
// toward 1.
int BatchOf(const std::function<void(int)>& work, double ms) {
  int count = 1;
  for (;;) {
    const double start = ThreadCpuNs();
    work(count);
    const double spent = ThreadCpuNs() - start;
    if (spent >= 5e6 || count >= (1 << 24))
      return std::max(1, static_cast<int>(ms * 1e6 / (spent / count) + 0.5));
    count *= 2;
  }
}

double Median(std::vector<double> values, double share = 0.5) {
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The codec beside bare AES at a packet of about |bytes| in |shape|: the
// harness's wall-time line, then the same pairs by thread CPU time.
void PrintCodec(int pairs, const ReplyShape& shape, uint32_t bytes, double target) {
  const int units = UnitsFor(shape, bytes);
  const uint32_t wire = EncryptedSize(shape, units);
  BareAes bare(wire - 13);
  CpuTimed project([&](int count) { CodecRoundTrips(shape, units, count); });
  CpuTimed reference([&](int count) { bare.RoundTrips(count); });
  const int batch = BatchOf([&](int count) { bare.RoundTrips(count); }, 50);
  const PairedFigure figure = RunPaired(
      pairs, batch, [&](int count) { project(count); }, [&](int count) { reference(count); });
  char line[96];
  snprintf(line, sizeof(line), "codec / bare AES-128-CBC, %s, %u bytes", shape.name, wire);
  PrintPaired(line, figure, target);

  std::vector<double> ratios, ours, theirs;
  for (size_t i = 1; i < project.Batches() && i < reference.Batches(); ++i) {
    ours.push_back(project.At(i));
    theirs.push_back(reference.At(i));
    ratios.push_back(project.At(i) / reference.At(i));
  }
  if (ratios.empty())
    return;
  printf(
      "    by thread CPU: %8.0f ns / %8.0f ns = %.2fx (quartiles %.2f-%.2f, all %.2f-%.2f); "
      "batches of %d (bare >= 50 ms)\n",
      Median(ours), Median(theirs), Median(ratios), Median(ratios, 0.25), Median(ratios, 0.75),
      Median(ratios, 0), Median(ratios, 1), batch);
  fflush(stdout);
}

// ---- The request --------------------------------------------------------

void BuildRequest(HXComEncodePacket* request) {
  request->EncodeString("Patron 29384756102", true);
  request->EncodeInteger32(2700);
  request->SetComplete();
}

// One blocking recv after another until |length| bytes are in, each bounded
// by the socket's receive time-out (SetReceiveTimeout): the project's own
// bounded receive, so that the reference pays the same system calls and no
// more (a poll before each recv would cost the reference a second call per
// read that the project does not make).
bool ReadExactly(int fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t count = recv(fd, buffer + done, length - done, 0);
    if (count <= 0)
      return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

// The receive time-out the project's client sets on its socket.
void SetReceiveTimeout(int fd) {
  timeval bound = {};
  bound.tv_sec = 30;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
}

// A bare TCP ping-pong: the client sends |request| bytes, a server thread
// reads them and sends |reply| bytes back.
class BarePingPong {
 public:
  BarePingPong(uint32_t request, uint32_t reply) : mOut(request, 0x24), mIn(reply) {
    uint32_t port = 0;
    mListener = ListenOnLoopback(&port);
    mThread = std::thread([this, request, reply] {
      const int fd = accept(mListener, nullptr, nullptr);
      SetReceiveTimeout(fd);
      std::vector<uint8_t> in(request), out(reply, 0x42);
      while (ReadExactly(fd, in.data(), in.size()))
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      close(fd);
    });
    mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    SetReceiveTimeout(mFd);
  }
  ~BarePingPong() {
    close(mFd);
    mThread.join();
    close(mListener);
  }
  BarePingPong(const BarePingPong&) = delete;
  BarePingPong& operator=(const BarePingPong&) = delete;

  void Exchanges(int count) {
    for (int i = 0; i < count; ++i) {
      send(mFd, mOut.data(), mOut.size(), MSG_NOSIGNAL);
      ReadExactly(mFd, mIn.data(), mIn.size());
    }
  }

 private:
  std::vector<uint8_t> mOut, mIn;
  int mListener = -1;
  int mFd = -1;
  std::thread mThread;
};

void PrintRequest(int pairs) {
  HXComEncodePacket request("checkuser");
  BuildRequest(&request);
  const uint32_t request_size = request.GetPacketData(true, kSessionKey).GetSize();
  HXComDecodePacket decoded(request.GetPacketData(false, nullptr));
  const uint32_t reply_size = AnswerCheckUser(decoded)->GetPacketData(true, kSessionKey).GetSize();

  LoopbackServer server;
  HXComClient client("RaveloClient", "127.0.0.1", server.port(), 30);
  client.Connect(1);
  BarePingPong bare(request_size, reply_size);
  const PairedFigure figure = RunPaired(
      pairs, 200,
      [&](int count) {
        for (int i = 0; i < count; ++i) {
          HXComEncodePacket ask("checkuser");
          BuildRequest(&ask);
          std::unique_ptr<HXComDecodePacket> reply = client.SendSyncPacket(ask);
          int32_t status = -1;
          reply->DecodeInteger32(&status);
          Keep(status);
        }
      },
      [&](int count) { bare.Exchanges(count); });
  const bool encrypted = client.IsEncrypted();
  client.Disconnect();
  PrintPaired(encrypted ? "request / bare TCP ping-pong" : "request (NOT ENCRYPTED) / bare TCP",
              figure, 1.35);
}

// ---- The reservation load -----------------------------------------------
//
// The reference is the plain load a competent engineer would write for the
// same file and the same result, and nothing slower:
// - the file read whole in one read of the size fstat gives, into one
//   buffer of exactly that size, never zero-filled, mapped for the load and
//   unmapped after it: the daemon must not keep megabytes of buffers once a
//   list is loaded, and the project's load gives its buffer back the same
//   way (HXBlob), so both pay the same pages;
// - the cipher text decrypted in place by OpenSSL's EVP AES-128-CBC (and
//   the file's rule for a trailing partial block), its SHA-1 taken by EVP
//   and checked;
// - every item parsed and type-checked as the project parses it (type word,
//   length word, value) into a plain record per reservation: its texts as
//   std::string, its numbers and flags as such, in a vector reserved for
//   the count;
// - the stored date turned into an instant with one localtime_r: the date
//   read as if it were UTC, then moved by the zone's offset at that moment.
//   That is what a plain conversion costs; the project's must also be exact
//   across a change of daylight-saving time, which the reference is not.
// Everything else both halves take from a warm heap (SetFiguresAllocator in
// paired.h).

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// One reservation as the reference keeps it.
struct BareReservation {
  bool deletion_pending = false;
  std::string texts[16];
  int32_t integers[7] = {};
  bool flags[12] = {};
  time_t start = 0;
};

// The archive's items of one reservation, in order: 't' text, 'b' bool,
// 'i' 32-bit integer, 'd' date.
constexpr char kReservationItems[] = "tbbitbbtittbtttibibdtitbtbibtttbttib";
static_assert(sizeof(kReservationItems) - 1 == 36);

// The OLE date's days from 1899-12-30 to 1970-01-01.
constexpr double kOleEpochDays = 25569.0;

class BareLoader {
 public:
  explicit BareLoader(std::string path) : mPath(std::move(path)) {}
  ~BareLoader() {
    EVP_CIPHER_CTX_free(mCbc);
    EVP_CIPHER_CTX_free(mEcb);
    EVP_MD_CTX_free(mDigest);
  }
  BareLoader(const BareLoader&) = delete;
  BareLoader& operator=(const BareLoader&) = delete;

  // False when anything is amiss.
  bool Load(std::vector<BareReservation>* records) {
    const int fd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    struct stat info = {};
    fstat(fd, &info);
    const size_t size = static_cast<size_t>(info.st_size);
    // Mapped in huge pages where the system has them, as the project maps
    // its buffers (library/hx/Blob.cpp), so both take the same faults.
    constexpr size_t kHuge = 2 * 1024 * 1024;
    const size_t mapped = (size + kHuge - 1) / kHuge * kHuge;
    void* const whole = size > 0 ? mmap(nullptr, mapped + kHuge, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : MAP_FAILED;
    if (whole == MAP_FAILED) {
      close(fd);
      return false;
    }
    const std::unique_ptr<void, std::function<void(void*)>> unmap(
        whole, [mapped](void* start) { munmap(start, mapped + kHuge); });
    void* const pages =
        reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(whole) + kHuge - 1) / kHuge * kHuge);
    madvise(pages, mapped, MADV_HUGEPAGE);
    uint8_t* const file = static_cast<uint8_t*>(pages);
    const bool read_whole = read(fd, file, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!read_whole || size < 8)
      return false;
    const uint32_t digest_length = LittleEndian32(file);
    if (digest_length != 20 || size < 8 + uint64_t{digest_length})
      return false;
    uint8_t* const plain = file + 8 + digest_length;
    const uint32_t length = LittleEndian32(plain - 4);
    if (size < 8 + uint64_t{digest_length} + length)
      return false;
    if (!Decrypt(plain, length))
      return false;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_size = 0;
    if (EVP_DigestInit_ex(mDigest, EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(mDigest, plain, length) != 1 ||
        EVP_DigestFinal_ex(mDigest, digest, &digest_size) != 1 || digest_size != digest_length ||
        memcmp(digest, file + 4, digest_length) != 0)
      return false;
    return Parse(plain, plain + length, records);
  }

 private:
  // In place: CBC decryption reads each cipher block before it writes it.
  bool Decrypt(uint8_t* data, uint32_t length) {
    const uint8_t* key = ProtocolKeys::Get().cacheKey.data();
    const uint32_t whole = length & ~15u;
    // The trailing partial block is XORed with AES of the last whole cipher
    // block (of the zero block when there is none): taken before that block
    // is deciphered.
    uint8_t pad[32];
    int written = 0;
    if (whole < length &&
        (EVP_EncryptInit_ex(mEcb, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
         EVP_CIPHER_CTX_set_padding(mEcb, 0) != 1 ||
         EVP_EncryptUpdate(mEcb, pad, &written, whole > 0 ? data + whole - 16 : kZeroIv, 16) != 1))
      return false;
    if (EVP_DecryptInit_ex(mCbc, EVP_aes_128_cbc(), nullptr, key, kZeroIv) != 1 ||
        EVP_CIPHER_CTX_set_padding(mCbc, 0) != 1 ||
        (whole > 0 && EVP_DecryptUpdate(mCbc, data, &written, data, static_cast<int>(whole)) != 1))
      return false;
    for (uint32_t i = whole; i < length; ++i)
      data[i] ^= pad[i - whole];
    return true;
  }

  // The item at |*at| of |type|, its value's bytes and length; false when
  // the data ends first or the type is another.
  static bool Item(const uint8_t** at,
                   const uint8_t* end,
                   uint32_t type,
                   const uint8_t** value,
                   uint32_t* length) {
    if (end - *at < 8 || LittleEndian32(*at) != type)
      return false;
    *length = LittleEndian32(*at + 4);
    *value = *at + 8;
    if (static_cast<uint64_t>(end - *value) < *length)
      return false;
    *at = *value + *length;
    return true;
  }

  static bool Integer(const uint8_t** at, const uint8_t* end, int32_t* number) {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!Item(at, end, 4, &value, &length) || length < 4)
      return false;
    *number = static_cast<int32_t>(LittleEndian32(value));
    return true;
  }

  static bool Flag(const uint8_t** at, const uint8_t* end, bool* flag) {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!Item(at, end, 0, &value, &length) || length < 1)
      return false;
    *flag = value[0] != 0;
    return true;
  }

  static bool Parse(const uint8_t* at, const uint8_t* end, std::vector<BareReservation>* records) {
    int32_t count = 0;
    if (!Integer(&at, end, &count) || count < 0)
      return false;
    records->reserve(static_cast<size_t>(count));
    for (int32_t n = 0; n < count; ++n) {
      BareReservation& record = records->emplace_back();
      if (!Flag(&at, end, &record.deletion_pending))
        return false;
      int text = 0, integer = 0, flag = 0;
      for (const char* kind = kReservationItems; *kind != '\0'; ++kind) {
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        bool ok = true;
        switch (*kind) {
          case 't':
            ok = Item(&at, end, 2, &value, &length);
            if (ok)
              record.texts[text++].assign(reinterpret_cast<const char*>(value),
                                          strnlen(reinterpret_cast<const char*>(value), length));
            break;
          case 'b':
            ok = Flag(&at, end, &record.flags[flag++]);
            break;
          case 'i':
            ok = Integer(&at, end, &record.integers[integer++]);
            break;
          default: {
            ok = Item(&at, end, 1, &value, &length) && length >= 8;
            if (ok) {
              uint64_t bits = 0;
              for (int i = 7; i >= 0; --i)
                bits = bits << 8 | value[i];
              double ole = 0;
              memcpy(&ole, &bits, sizeof(ole));
              const time_t as_utc =
                  static_cast<time_t>(std::llround((ole - kOleEpochDays) * 86400.0));
              tm fields;
              localtime_r(&as_utc, &fields);
              record.start = as_utc - fields.tm_gmtoff;
            }
          }
        }
        if (!ok)
          return false;
      }
    }
    // The kept marks: a count, then an id and the seconds per mark.
    int32_t marks = 0;
    if (at != end && !Integer(&at, end, &marks))
      return false;
    for (int32_t i = 0; i < marks; ++i) {
      int32_t id = 0, seconds = 0;
      if (!Integer(&at, end, &id) || !Integer(&at, end, &seconds))
        return false;
    }
    return at == end;
  }

  static constexpr uint8_t kZeroIv[16] = {};
  const std::string mPath;
  EVP_CIPHER_CTX* const mCbc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* const mEcb = EVP_CIPHER_CTX_new();
  EVP_MD_CTX* const mDigest = EVP_MD_CTX_new();
};

void PrintReservationLoad(int pairs, int reservations) {
  const RVCachePath file(kClientScheduledReservationsFileName);
  const std::string path = file.GetPath().ToUtf8();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteReservationFile(reservations);
  BareLoader bare(path);
  bool bare_ok = true;
  size_t project_count = 0;
  size_t bare_count = 0;
  const PairedFigure figure = RunPaired(
      pairs, 1,
      [&](int count) {
        for (int i = 0; i < count; ++i) {
          CScheduledReservationList list(nullptr);
          project_count = list.Contains(reservations) ? reservations : 0;
          Keep(list);
        }
      },
      [&](int count) {
        for (int i = 0; i < count; ++i) {
          std::vector<BareReservation> records;
          bare_ok = bare.Load(&records) && bare_ok;
          bare_count = records.size();
          Keep(records);
        }
      });
  unlink(path.c_str());
  char line[96];
  snprintf(line, sizeof(line), "load %d reservations / bare load", reservations);
  if (!bare_ok || bare_count != static_cast<size_t>(reservations))
    snprintf(line, sizeof(line), "load %d (BARE LOAD FAILED)", reservations);
  else if (project_count != static_cast<size_t>(reservations))
    snprintf(line, sizeof(line), "load %d (PROJECT LOAD FAILED)", reservations);
  PrintPaired(line, figure, 1.5);
}

// The process's anonymous resident memory, in KiB (RssAnon).
long AnonymousKiB() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr)
    return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof(line), status) != nullptr) {
    if (sscanf(line, "RssAnon: %ld kB", &kib) == 1)
      break;
  }
  fclose(status);
  return kib;
}

}  // namespace

void PrintLoadMemory(int reservations) {
  const RVCachePath file(kClientScheduledReservationsFileName);
  const std::string path = file.GetPath().ToUtf8();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Written by a child, so that none of the writing's memory is in this
  // process's heap for the list to reuse.
  const pid_t writer = fork();
  if (writer == 0) {
    WriteReservationFile(reservations);
    _exit(0);
  }
  int status = 0;
  if (writer < 0 || waitpid(writer, &status, 0) != writer || status != 0) {
    printf("memory: the reservation file could not be written\n");
    return;
  }
  const double file_mib = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  const long idle = AnonymousKiB();
  std::unique_ptr<CScheduledReservationList> list =
      std::make_unique<CScheduledReservationList>(nullptr);
  const long loaded = AnonymousKiB();
  // Dropped first, as a reload drops the items before it reads the file.
  list.reset();
  list = std::make_unique<CScheduledReservationList>(nullptr);
  const long reloaded = AnonymousKiB();
  unlink(path.c_str());
  printf(
      "memory: %d reservations, file %.2f MiB: anonymous %.2f MiB before, +%.2f MiB loaded "
      "(%.2fx the file), +%.2f MiB loaded again\n",
      reservations, file_mib, idle / 1024.0, (loaded - idle) / 1024.0,
      (loaded - idle) / 1024.0 / file_mib, (reloaded - idle) / 1024.0);
  fflush(stdout);
  Keep(list);
}

void PrintPairedFigures(int pairs, const char* only) {
  auto wanted = [only](const char* group) { return only == nullptr || strcmp(only, group) == 0; };
  const bool allocator = SetFiguresAllocator();
  printf("paired figures (project / bare reference, batch by batch in one loop, %s):\n",
         allocator ? "heap kept warm for both halves" : "HEAP NOT SET");
  if (wanted("codec")) {
    for (const ReplyShape* shape : {&kMixed, &kDense}) {
      PrintCodec(pairs, *shape, 1024, 1.5);
      PrintCodec(pairs, *shape, 10 * 1024, 1.5);
      PrintCodec(pairs, *shape, 100 * 1024, 2.0);
    }
  }
  if (wanted("request"))
    PrintRequest(pairs);
  if (wanted("load")) {
    PrintReservationLoad(pairs, 10000);
    PrintReservationLoad(pairs, 100000);
  }
}

}  // namespace bench
