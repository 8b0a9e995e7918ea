// Byte servers and byte clients: the receiver stream, the command channel and
// the sources and sinks built on them.
//
// Request protocol. A byte server tells its one client with Send(server, 70)
// that it may ask; the client answers with Request(n), the number of bytes it
// wants. As soon as n bytes are buffered, or the input has ended, the server
// sends 80 and the client reads them (GetNBytes, GetByte, UnGetByte,
// Sync_Byte). A client may call Request again while handling 80; otherwise
// the server asks again with 70. Delivery runs on the thread that feeds the
// server (for a file server: its reader thread).
//
// A live source (serial line, TCP) derives from Byte_Server and feeds what it
// receives with Append and Deliver, and ends with SetEnded.
#pragma once

#include "platform/kernel/Error_Handler.h"
#include "platform/kernel/Object.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class Byte_Client;

// Root of the kernel's servers.
class Server : public virtual Object, public virtual Client_Server {
 public:
  explicit Server(const char* name = nullptr);
  ~Server() override;
  static const char* ClassName();  // "Server"
  bool IsInheritedFrom(const char* class_name) const override;
};

class Byte_Server : public virtual Server {
 public:
  static constexpr long kDefaultBufferSize = 16384;

  // buffer_size: bytes the server can hold for its client (at least 16).
  explicit Byte_Server(const char* name = nullptr, long buffer_size = kDefaultBufferSize);
  ~Byte_Server() override;
  Byte_Server(const Byte_Server&) = delete;
  Byte_Server& operator=(const Byte_Server&) = delete;

  static const char* ClassName();  // "Byte_Server"
  bool IsInheritedFrom(const char* class_name) const override;

  // Client handling: there is one client.
  virtual bool Connect(Byte_Client* client);  // false for null; replaces an earlier client
  virtual void Disconnect();                  // PreDisconnect(), then the client is detached
  virtual void PreDisconnect();               // hook before a disconnection; does nothing here
  // Makes client the client and answers the previous one (null when none).
  virtual Byte_Client* Switch(Byte_Client* client);
  bool IsConnected() const { return client_ != nullptr; }
  Byte_Client* GetClient() const { return client_; }
  void SetClient(Byte_Client* client);  // as Connect, also for null
  // Calls the client's Send(*this, msg); false without a client.
  bool Forward_Send(CL_Mesg msg);

  // Reading side, used by the client.
  virtual bool Request(long n);                       // n bytes wanted before the next 80
  virtual unsigned short GetByte();                   // next byte, 0xFFFF when none
  virtual unsigned short UnGetByte(unsigned char c);  // 1: put back, 0: no room
  virtual long GetNBytes(void* destination, long n);  // bytes copied (at most n)
  virtual long MinAvail(long n);                      // bytes available now (n ignored)
  // Skips bytes up to and including the next byte c among the buffered
  // ones; true when c was found (and consumed), else everything is consumed.
  virtual bool Sync_Byte(unsigned char c);
  // Copies bytes up to and including the next newline (at most n - 1) and
  // terminates the text; the count copied.
  virtual long GetString(char* destination, long n);

  // Reads on the delivering thread. A client handling 80 from this server's
  // own delivery (InOwnDelivery() true on its thread) may read the bytes
  // announced with these instead of the virtual calls above: they read this
  // server's buffer inline, without a lock (the delivery holds it), and
  // answer as Byte_Server's GetByte, UnGetByte, GetNBytes, Sync_Byte and
  // Request do. Called in any other situation they are not safe. A server
  // that hands out bytes from elsewhere than this buffer does not deliver
  // through Deliver, so its client never sees InOwnDelivery() true.
  bool InOwnDelivery() const { return deliverer_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  long DeliveredAvail() const { return count_; }
  // Byte k of the announced bytes (k < DeliveredAvail()), left in place.
  unsigned char DeliveredPeek(long k = 0) const { return buffer_[static_cast<std::size_t>(wrap(head_ + k))]; }
  // The announced bytes that lie in one run from the next one on (the ring
  // may hold the rest at its start): their address, their count in `n`.
  const unsigned char* DeliveredRun(long& n) const {
    n = count_ < size_ - head_ ? count_ : size_ - head_;
    return &buffer_[static_cast<std::size_t>(head_)];
  }
  // Drops k announced bytes (k <= DeliveredAvail()).
  void DeliveredSkip(long k) {
    head_ = wrap(head_ + k);
    count_ -= k;
  }
  unsigned short DeliveredByte() {
    if (count_ == 0) return 0xFFFF;
    const unsigned char c = buffer_[static_cast<std::size_t>(head_)];
    head_ = wrap(head_ + 1);
    --count_;
    return c;
  }
  unsigned short DeliveredUnGet(unsigned char c) {
    if (count_ >= size_) return 0;
    head_ = head_ == 0 ? size_ - 1 : head_ - 1;
    buffer_[static_cast<std::size_t>(head_)] = c;
    ++count_;
    return 1;
  }
  long DeliveredBytes(void* destination, long n) {
    if (!destination || n <= 0) return 0;
    const long k = n < count_ ? n : count_;
    unsigned char* out = static_cast<unsigned char*>(destination);
    const long first = k < size_ - head_ ? k : size_ - head_;
    copy_bytes(out, &buffer_[static_cast<std::size_t>(head_)], first);
    if (k > first) copy_bytes(out + first, &buffer_[0], k - first);
    head_ = wrap(head_ + k);
    count_ -= k;
    return k;
  }
  bool DeliveredSync(unsigned char c) {
    if (count_ > 0 && buffer_[static_cast<std::size_t>(head_)] == c) {  // the usual case: c comes next
      head_ = wrap(head_ + 1);
      --count_;
      return true;
    }
    // The buffered bytes lie in at most two runs: from head_ to the end of
    // the ring, then from its start.
    while (count_ > 0) {
      long run;
      const unsigned char* from = DeliveredRun(run);
      const void* hit = std::memchr(from, c, static_cast<std::size_t>(run));
      const long taken = hit ? static_cast<const unsigned char*>(hit) - from + 1 : run;
      head_ = wrap(head_ + taken);
      count_ -= taken;
      if (hit) return true;
    }
    return false;
  }
  void DeliveryRequest(long n) { wanted_ = n > 0 ? n : 0; }
  // True when the delivery would go on with 80 to `client` right after the
  // current one: it is still this server's client, it asked for bytes, all
  // of them are buffered and no pause is wanted. A client that took bytes on
  // 80 may then clear its request (DeliveryRequest(0), as the delivery does)
  // and handle that 80 at once, without the round trip through the delivery.
  bool DeliveryGoesOn(const Byte_Client* client) const {
    return client_ == client && wanted_ > 0 && count_ >= wanted_ && !pause_.load();
  }
  // A pause of the delivery is wanted (it stops after the current 80).
  bool DeliveryPauseWanted() const { return pause_.load(); }

  // Delivers what is buffered to the client (70/80 as above). True when the
  // client took everything buffered.
  virtual bool Work();

  bool InputEnded() const { return ended_; }
  // The input has ended and every byte was taken.
  bool AtEnd() const;
  long Buffered() const;
  long Capacity() const { return size_; }

 protected:
  // Adds bytes to the buffer (not beyond its capacity); the count added.
  long Append(const void* bytes, long n);
  long Space() const;
  // Marks the end of the input (the client then gets 80 with fewer bytes
  // than it asked for, so that it sees the end).
  void SetEnded(bool ended = true);
  // Runs the request protocol until the client waits for more bytes than are
  // buffered, stops asking, or a pause is wanted (ShouldPause). flush: 80 is
  // sent for whatever is buffered, also fewer bytes than requested.
  void Deliver(bool flush = false);
  // Checked after every 80: true stops delivery for now. A server that
  // pauses sets it with SetPause (an atomic flag: another thread may pause
  // the delivery).
  bool ShouldPause() const { return pause_.load(); }
  void SetPause(bool pause) { pause_.store(pause); }
  // Forgets buffered bytes and the client's request.
  void ClearBuffer();

  std::recursive_mutex& Mutex() const { return mutex_; }

 private:
  friend class Byte_Client;
  class ClientLock;
  void detach_client_locked();
  // Copies of record bodies (mostly under 100 bytes): blocks of fixed size,
  // which the compiler turns into a few vector moves, and an overlapping last
  // word; anything else goes to memcpy.
  static void copy_bytes(unsigned char* out, const unsigned char* in, long n) {
    if (n < 8 || n > 256) {
      if (n > 0) std::memcpy(out, in, static_cast<std::size_t>(n));
      return;
    }
    long i = 0;
    for (; i + 32 <= n; i += 32) std::memcpy(out + i, in + i, 32);
    if (i + 16 <= n) {
      std::memcpy(out + i, in + i, 16);
      i += 16;
    }
    if (i + 8 <= n) {
      std::memcpy(out + i, in + i, 8);
      i += 8;
    }
    if (i < n) std::memcpy(out + n - 8, in + n - 8, 8);
  }
  // Ring positions: advances never exceed size_.
  long wrap(long position) const { return position >= size_ ? position - size_ : position; }

  mutable std::recursive_mutex mutex_;
  std::unique_ptr<unsigned char[]> buffer_;
  long size_;
  long head_;
  long count_;
  Byte_Client* client_;
  long wanted_;  // bytes the client asked for, 0: not asked
  bool ended_;
  // The thread running Deliver (which holds the mutex throughout), none
  // outside it: the client's calls from within its Send need no lock of
  // their own there; any other thread sees another id and locks. Under the
  // mutex, InOwnDelivery() thus tells whether a delivery is running.
  std::atomic<std::thread::id> deliverer_;
  std::atomic<bool> pause_;
};

class Byte_Client : public virtual Object, public virtual Client_Server {
 public:
  explicit Byte_Client(const char* name = nullptr);
  ~Byte_Client() override;  // detaches from every server that still has it as client
  Byte_Client(const Byte_Client&) = delete;
  Byte_Client& operator=(const Byte_Client&) = delete;

  static const char* ClassName();  // "Byte_Client"
  bool IsInheritedFrom(const char* class_name) const override;

  // A notification from a server; the kernel's client asks for nothing and
  // answers false.
  virtual bool Send(Byte_Server& from, CL_Mesg msg);

 private:
  friend class Byte_Server;
  void attach(Byte_Server* s);
  void detach(Byte_Server* s);
  static constexpr int kMaxServers = 4;
  Byte_Server* servers_[kMaxServers];
};

// Buffered text output (the decoder's command channel): text is queued with
// Put and PutStr and passed to the client by Work.
class String_Byte_Server : public Byte_Server {
 public:
  static constexpr long kDefaultSize = 4096;
  // size: bytes the queue holds; handler: where faults are reported (may be
  // null). The defaults serve classes that name only their direct bases.
  explicit String_Byte_Server(const char* name = nullptr, long size = kDefaultSize, Error_Handler* handler = nullptr);
  ~String_Byte_Server() override;

  static const char* ClassName();  // "String_Byte_Server"
  bool IsInheritedFrom(const char* class_name) const override;

  // Each answers false, queueing nothing, when the text does not fit.
  bool Put(char c);
  bool Put(const char* format, ...) GREIS_PRINTF_FORMAT(2, 3);
  bool PutStr(const char* text);
  bool PutBytes(const void* bytes, long n);
  // Passes the queued text to the client; false without a client or when the
  // client left text in the queue (it stays queued).
  bool Work() override;

 private:
  Error_Handler* handler_;
};

// An in-memory byte source for tests and tools: bytes fed in chosen chunks,
// delivered at once on the feeding thread.
class MemoryByteSource : public Byte_Server {
 public:
  explicit MemoryByteSource(const char* name = "MemoryByteSource", long buffer_size = kDefaultBufferSize);
  ~MemoryByteSource() override;

  static const char* ClassName();  // "MemoryByteSource"
  bool IsInheritedFrom(const char* class_name) const override;

  // Feeds n bytes in chunks of chunk bytes (0: all at once), delivering after
  // each chunk; answers the count taken into the buffer (less than n only
  // when the client leaves the buffer full).
  long FeedBytes(const void* bytes, long n, long chunk = 0);
  long Feed(const std::string& bytes, long chunk = 0) {
    return FeedBytes(bytes.data(), static_cast<long>(bytes.size()), chunk);
  }
  // Signals the end of the input and delivers what is left.
  void End();
  // Starts a new input (after End): clears the end mark and the buffer.
  void Restart();
};

// A byte client that collects everything it is offered (the host's byte sink
// in tests and tools). It asks for all buffered bytes on 70 and reads them on 80.
class MemoryByteSink : public Byte_Client {
 public:
  explicit MemoryByteSink(const char* name = "MemoryByteSink");
  static const char* ClassName();  // "MemoryByteSink"
  bool IsInheritedFrom(const char* class_name) const override;

  bool Send(Byte_Server& from, CL_Mesg msg) override;
  bool Set_Speed(unsigned long baud) override;  // records; answers set_speed_result
  unsigned long Get_Speed() override;

  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }
  bool set_speed_result = true;
  unsigned long speed = 0;
  int speed_calls = 0;

 private:
  std::string text_;
};

// Replays a recorded receiver file (or a stdin stream) to its client.
// Work() (or Start()) starts a reader thread that feeds the file in chunks;
// Disable() pauses it after the current request (also when called from the
// client's Send on the reader thread), Enable() resumes it. Run() replays on
// the calling thread instead. WaitForEnd() lets a host wait for the end.
class Simulator_File_Server : public Byte_Server {
 public:
  static constexpr long kDefaultChunk = 512;

  Simulator_File_Server(const char* name, const char* path, long chunk = kDefaultChunk);
  // stream: an open stream (e.g. stdin); closed on destruction when own.
  Simulator_File_Server(const char* name, std::FILE* stream, bool own, long chunk = kDefaultChunk);
  ~Simulator_File_Server() override;  // stops and joins the reader thread

  static const char* ClassName();  // "Simulator_File_Server"
  bool IsInheritedFrom(const char* class_name) const override;

  bool IsOpen() const { return file_ != nullptr; }

  bool Work() override;  // starts the reader thread (once); false when not open
  bool Start() { return Work(); }
  void Enable();
  void Disable();
  bool IsEnabled() const { return enabled_.load(); }
  // True while the reader thread waits for Enable() (a paused replay).
  bool IsWaitingForEnable() const { return waiting_for_enable_.load(); }
  // Ends the replay: the reader stops after its current request; joined
  // unless called on the reader thread.
  void Stop();
  // Replays on the calling thread until the end, Stop() or Disable(); true
  // when the end was reached.
  bool Run();
  // Waits until the end was reached (timeout_ms < 0: without limit); true then.
  bool WaitForEnd(long timeout_ms = -1);
  bool ReachedEnd() const { return reached_end_.load(); }
  // Bytes read from the file (the prefix not counted).
  long long BytesRead() const { return bytes_read_.load(); }
  // Bytes delivered before the file's own; set before the replay starts.
  void SetPrefix(const std::string& bytes) { prefix_ = bytes; }

 private:
  // The pause flag of the delivery: disabled or stopped.
  void update_pause() { SetPause(!enabled_.load() || stop_.load()); }
  void reader_loop();
  // Waits awake a little for a pause to end (see the definition).
  void spin_while_paused() const;
  // One step: read a chunk when there is room and feed it; false at the end.
  bool step();
  void mark_end();
  // Reads up to want bytes into got: from a regular file out of what was
  // read ahead, from a pipe or device what has arrived (waiting a little for
  // it, so that Stop() is seen); sets the end at the end of the input.
  // Answers where the bytes are.
  const unsigned char* read_some(std::size_t want, std::size_t& got);

  std::FILE* file_;
  bool own_;
  bool stream_ = false;  // not a regular file: read what is there, not whole chunks
  std::string prefix_;
  std::size_t prefix_used_ = 0;
  long chunk_;
  std::unique_ptr<unsigned char[]> chunk_buffer_;
  // A regular file's bytes read ahead: [ahead_used_, ahead_size_) are still
  // to be handed on; file_done_ once the file had no more.
  std::unique_ptr<unsigned char[]> ahead_;
  std::size_t ahead_size_ = 0;
  std::size_t ahead_used_ = 0;
  bool file_done_ = false;
  std::thread reader_;
  std::atomic<bool> enabled_;
  std::atomic<bool> stop_;
  std::atomic<bool> reached_end_;
  std::atomic<bool> waiting_for_enable_{false};
  std::atomic<long long> bytes_read_;
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::mutex start_mutex_;
};
