/*
 * Passes bytes from a producer to a single client through a fixed-size ring buffer. Append fills
 * the ring, and Deliver runs the exchange with the client: it offers, waits until the requested
 * count is buffered, then announces the data, which the client reads back through the Get calls.
 * One recursive mutex guards the ring, the client link and the request; the delivering thread
 * holds it throughout, and its id in deliverer_ lets the client's nested calls skip locking and
 * keeps Deliver from nesting. The string queue and the memory source differ mainly in how they
 * fill the ring and when they start a delivery.
 */
#include "platform/kernel/Byte_Server.h"

#include "platform/window/win_services.h"

#include <cstring>

namespace {
constexpr long kMinBufferSize = 16;
// The line named in the report of a full command queue.
constexpr int kLineQueueFull = 292;
}  // namespace

// ---------------------------------------------------------------- Server

Server::Server(const char* name) { adopt_name(name); }
Server::~Server() = default;
const char* Server::ClassName() { return "Server"; }
// The test climbs by name: asked for "Server", a MemoryByteSource compares its own name, then
// Byte_Server's, and matches here.
bool Server::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Client_Server::IsInheritedFrom(class_name);
}

// ---------------------------------------------------------------- Byte_Server

// The lock of a client call: none on the delivering thread (Deliver holds the
// mutex already), the server's mutex on any other thread.
class Byte_Server::ClientLock {
 public:
  // The ownership test needs no lock: only this thread ever stores its own id in deliverer_, so
  // another thread's delivery can never look like its own.
  explicit ClientLock(const Byte_Server& server) : mutex_(server.InOwnDelivery() ? nullptr : &server.mutex_) {
    if (mutex_) mutex_->lock();
  }
  ~ClientLock() {
    if (mutex_) mutex_->unlock();
  }
  ClientLock(const ClientLock&) = delete;
  ClientLock& operator=(const ClientLock&) = delete;

 private:
  std::recursive_mutex* mutex_;
};

Byte_Server::Byte_Server(const char* name, long buffer_size)
    : size_(buffer_size < kMinBufferSize ? kMinBufferSize : buffer_size),
      head_(0),
      count_(0),
      client_(nullptr),
      wanted_(0),
      ended_(false),
      deliverer_(std::thread::id()),
      pause_(false) {
  // Server is a virtual base, built by the most derived class, which may pass it no name; the name
  // is therefore adopted again here.
  adopt_name(name);
  buffer_.reset(new unsigned char[static_cast<std::size_t>(size_)]);
}

// Detaching clears this server from the client's table, which would otherwise keep a dangling
// pointer. PreDisconnect is not called on this path.
Byte_Server::~Byte_Server() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  detach_client_locked();
}

const char* Byte_Server::ClassName() { return "Byte_Server"; }

bool Byte_Server::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Server::IsInheritedFrom(class_name);
}

// The caller holds mutex_. Both ends of the link are cleared, and the request goes too, so that
// the next client is not served on its predecessor's count. Buffered bytes stay and are offered to
// whoever attaches next.
void Byte_Server::detach_client_locked() {
  if (client_) client_->detach(this);
  client_ = nullptr;
  wanted_ = 0;
}

void Byte_Server::SetClient(Byte_Client* client) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Setting the same client again must not reach the detach below, which would drop its pending
  // request.
  if (client_ == client) return;
  detach_client_locked();
  client_ = client;
  if (client_) client_->attach(this);
}

bool Byte_Server::Connect(Byte_Client* client) {
  if (!client) return false;
  SetClient(client);
  return true;
}

void Byte_Server::PreDisconnect() {}

void Byte_Server::Disconnect() {
  // The hook runs before the lock is taken and while the client is still attached.
  PreDisconnect();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  detach_client_locked();
}

Byte_Client* Byte_Server::Switch(Byte_Client* client) {
  // Held across SetClient, which locks again, so that no other thread can change the client
  // between reading the old one and replacing it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Byte_Client* previous = client_;
  SetClient(client);
  // A client that was already attached is not reported as its own predecessor; the answer is then
  // null.
  return previous == client ? nullptr : previous;
}

bool Byte_Server::Forward_Send(CL_Mesg msg) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return client_ ? client_->Send(*this, msg) : false;
}

// Outside a delivery the request starts one on the calling thread, so the client's Send may run
// before this call returns. A count of zero or less is stored as 0, which means not asked.
bool Byte_Server::Request(long n) {
  if (InOwnDelivery()) {
    // Asked from within the client's Send: the running delivery sees it.
    DeliveryRequest(n);
    return true;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  DeliveryRequest(n);
  Deliver(false);
  return true;
}

unsigned short Byte_Server::GetByte() {
  ClientLock lock(*this);
  return DeliveredByte();
}

unsigned short Byte_Server::UnGetByte(unsigned char c) {
  ClientLock lock(*this);
  return DeliveredUnGet(c);
}

long Byte_Server::GetNBytes(void* destination, long n) {
  if (!destination || n <= 0) return 0;
  ClientLock lock(*this);
  return DeliveredBytes(destination, n);
}

long Byte_Server::MinAvail(long) {
  ClientLock lock(*this);
  return count_;
}

bool Byte_Server::Sync_Byte(unsigned char c) {
  ClientLock lock(*this);
  return DeliveredSync(c);
}

// With "abcdef" buffered and n = 4, "abc" is copied, 3 is answered and "def" stays. With "a\nbc"
// the copy stops after the newline and answers 2. n = 1 takes nothing and writes only the
// terminator.
long Byte_Server::GetString(char* destination, long n) {
  if (!destination || n <= 0) return 0;
  ClientLock lock(*this);
  long k = 0;
  while (k < n - 1 && count_ > 0) {
    const unsigned char b = buffer_[static_cast<std::size_t>(head_)];
    head_ = wrap(head_ + 1);
    --count_;
    destination[k++] = static_cast<char>(b);
    if (b == '\n') break;
  }
  destination[k] = '\0';
  return k;
}

bool Byte_Server::Work() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Deliver(false);
  return count_ == 0;
}

bool Byte_Server::AtEnd() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ended_ && count_ == 0;
}

long Byte_Server::Buffered() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return count_;
}

long Byte_Server::Space() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return size_ - count_;
}

long Byte_Server::Append(const void* bytes, long n) {
  if (!bytes || n <= 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only what fits is taken, so callers must check the count. Example: size 16, head 12, 2 bytes
  // held and n = 5 give tail 14; 2 bytes go to positions 14 and 15, the other 3 to the start of
  // the ring.
  const long k = n < size_ - count_ ? n : size_ - count_;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  const long tail = wrap(head_ + count_);
  const long first = k < size_ - tail ? k : size_ - tail;
  std::memcpy(&buffer_[static_cast<std::size_t>(tail)], in, static_cast<std::size_t>(first));
  if (k > first) std::memcpy(&buffer_[0], in + first, static_cast<std::size_t>(k - first));
  count_ += k;
  return k;
}

// This only sets the mark; the client notices it when a later Deliver runs.
void Byte_Server::SetEnded(bool ended) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ended_ = ended;
}

// The end mark, the client and the pause flag are left as they are.
void Byte_Server::ClearBuffer() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  head_ = 0;
  count_ = 0;
  wanted_ = 0;
}

void Byte_Server::Deliver(bool flush) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (InOwnDelivery()) return;  // a client's Request during 80 only sets wanted_
  // What the client posts to the host while it takes these bytes is queued
  // at once when the delivery ends, before this thread reads or waits for
  // more input.
  const PostBatch posts;
  // Stored only while mutex_ is held and reset before it is released; otherwise a later call on
  // this thread would read the ring without a lock.
  deliverer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // client_ is read anew on each pass because a Send may disconnect or replace the client.
  while (client_ && !ShouldPause()) {
    if (count_ == 0) break;  // nothing to offer (also at the end: the client was told by short reads)
    if (wanted_ <= 0) {
      // The client is expected to call Request from inside this Send. If it does not, wanted_
      // stays 0 and the delivery stops.
      client_->Send(*this, CL_MAY_REQUEST);
      if (!client_ || wanted_ <= 0) break;
    }
    // With 100 bytes wanted and 60 buffered, delivery waits here, unless the input has ended or
    // flush is set; then the 60 are announced.
    if (count_ < wanted_ && !ended_ && !flush) break;  // wait for more bytes
    // Cleared before the Send, so that a new Request made while the client handles the data
    // survives for the next pass.
    wanted_ = 0;
    const long before = count_;
    client_->Send(*this, CL_DATA_READY);
    // No byte taken: the client waits for something else (more bytes than
    // there are, or nothing); go on when new bytes come or it asks again.
    if (count_ >= before) break;
  }
  deliverer_.store(std::thread::id(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------- Byte_Client

Byte_Client::Byte_Client(const char* name) : servers_{} { adopt_name(name); }

// Taking the server's mutex waits for a delivery running on another thread. The detach also
// empties the slot being visited, which does not disturb the loop, since it works on a copy of the
// pointer.
Byte_Client::~Byte_Client() {
  for (Byte_Server* server : servers_) {
    if (!server) continue;
    std::lock_guard<std::recursive_mutex> lock(server->mutex_);
    if (server->client_ == this) server->detach_client_locked();
  }
}

const char* Byte_Client::ClassName() { return "Byte_Client"; }

bool Byte_Client::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Client_Server::IsInheritedFrom(class_name);
}

bool Byte_Client::Send(Byte_Server&, CL_Mesg) { return false; }

// Called with the server's mutex held. A server already listed is not entered twice, and slots
// freed by detach are used again.
void Byte_Client::attach(Byte_Server* s) {
  for (Byte_Server* p : servers_)
    if (p == s) return;
  for (Byte_Server*& p : servers_) {
    if (!p) {
      p = s;
      return;
    }
  }
  // More servers than tracked: the oldest one is no longer cleaned up on
  // destruction; keep the newest.
  servers_[0] = s;
}

void Byte_Client::detach(Byte_Server* s) {
  for (Byte_Server*& p : servers_)
    if (p == s) p = nullptr;
}

// ---------------------------------------------------------------- String_Byte_Server

String_Byte_Server::String_Byte_Server(const char* name, long size, Error_Handler* handler)
    : Byte_Server(name, size), handler_(handler) {}

String_Byte_Server::~String_Byte_Server() = default;

const char* String_Byte_Server::ClassName() { return "String_Byte_Server"; }

bool String_Byte_Server::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Byte_Server::IsInheritedFrom(class_name);
}

bool String_Byte_Server::PutBytes(const void* bytes, long n) {
  if (n <= 0) return n == 0;
  // Held over both the room check and the append, so no other writer can use up the space in
  // between. Text is queued whole or not at all: with 96 bytes free, a text of 100 is refused.
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  if (Space() < n) {
    if (handler_)
      Error_Handler::Set("KERNEL\\String_Byte_Server", kLineQueueFull)
          .Print_Out(ST_ERROR, ERR_LIMITS, "%s: command queue full, %ld bytes not queued", GetName(), n);
    return false;
  }
  return Append(bytes, n) == n;
}

bool String_Byte_Server::Put(char c) { return PutBytes(&c, 1); }

bool String_Byte_Server::Put(const char* format, ...) {
  if (!format) return false;
  char text[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The terminator needs one byte, so 4095 characters is the longest text accepted; a longer one
  // is refused rather than queued cut short.
  if (n < 0 || n >= static_cast<int>(sizeof text)) return false;
  return PutBytes(text, n);
}

bool String_Byte_Server::PutStr(const char* text) {
  if (!text) return false;
  return PutBytes(text, static_cast<long>(std::strlen(text)));
}

bool String_Byte_Server::Work() {
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  if (!IsConnected()) return false;
  // Flushing matters because a command may be shorter than what the client requested: 20 queued
  // bytes are announced even if it asked for 100.
  Deliver(true);
  return Buffered() == 0;
}

// ---------------------------------------------------------------- MemoryByteSource

MemoryByteSource::MemoryByteSource(const char* name, long buffer_size) : Byte_Server(name, buffer_size) {}
MemoryByteSource::~MemoryByteSource() = default;

const char* MemoryByteSource::ClassName() { return "MemoryByteSource"; }

bool MemoryByteSource::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Byte_Server::IsInheritedFrom(class_name);
}

long MemoryByteSource::FeedBytes(const void* bytes, long n, long chunk) {
  if (!bytes || n <= 0) return 0;
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  long fed = 0;
  while (fed < n) {
    // For n = 1000 and chunk = 300 the steps are 300, 300, 300 and 100. If the ring takes only
    // part of a step, the next one resumes at the first byte not taken.
    long k = chunk > 0 ? chunk : n - fed;
    if (k > n - fed) k = n - fed;
    const long added = Append(in + fed, k);
    fed += added;
    Deliver(false);
    // A step that added nothing still goes on if the delivery made room; only a ring that remains
    // full ends the loop, which would otherwise spin forever.
    if (added == 0 && Space() == 0) break;  // the client leaves the buffer full
  }
  return fed;
}

void MemoryByteSource::End() {
  // The mark must precede the delivery, or a remainder shorter than the client's request would be
  // held back.
  SetEnded(true);
  Deliver(false);
}

// The client stays attached, but its old request is dropped, so the next delivery begins by
// offering again.
void MemoryByteSource::Restart() {
  ClearBuffer();
  SetEnded(false);
}

// ---------------------------------------------------------------- MemoryByteSink

MemoryByteSink::MemoryByteSink(const char* name) : Byte_Client(name) {}

const char* MemoryByteSink::ClassName() { return "MemoryByteSink"; }

bool MemoryByteSink::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Byte_Client::IsInheritedFrom(class_name);
}

bool MemoryByteSink::Send(Byte_Server& from, CL_Mesg msg) {
  if (msg == CL_MAY_REQUEST) {
    const long n = from.MinAvail(0);
    // At least 1 is requested, because a request of 0 would count as not asking.
    from.Request(n > 0 ? n : 1);
    return true;
  }
  if (msg == CL_DATA_READY) {
    // Reading goes on until the server has nothing left: 1200 bytes arrive as 512, 512 and 176.
    char chunk[512];
    long k;
    while ((k = from.GetNBytes(chunk, sizeof chunk)) > 0) text_.append(chunk, static_cast<std::size_t>(k));
    return true;
  }
  return false;
}

bool MemoryByteSink::Set_Speed(unsigned long baud) {
  // Refused calls are counted too, while speed keeps its earlier value.
  ++speed_calls;
  if (set_speed_result) speed = baud;
  return set_speed_result;
}

unsigned long MemoryByteSink::Get_Speed() { return speed; }
