/*
 * Runs the simulated receiver as a live service on a TCP port or a pseudo-terminal. serve() parses
 * the options, sets the signal handling, opens the truth file and hands control to a Server, whose
 * single-threaded loop ties a Link to an Emulator. Bytes read from the link go to the emulator;
 * replies and timed records collect in one queue, which is written out as fast as the link takes
 * it. Times are GPS milliseconds derived from the system clock. The options and the truth file are
 * held by reference or pointer, so they must outlive the Server.
 */
#include "tools/greis-sim/serve.h"

#include "tools/greis-sim/cli.h"
#include "tools/greis-sim/emulator.h"
#include "tools/greis-sim/sim_time.h"
#include "tools/greis-sim/truth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace greis_sim {
namespace {

// The help text is in two parts because parse_serve() prints the shared receiver options,
// kReceiverUsage, between them.
const char kServeUsageHead[] =
    "usage: greis-sim serve --tcp PORT | --pty LINK [OPTIONS]\n"
    "Plays the simulated station as a live GREIS receiver, in real time: answers the\n"
    "identification requests and commands, and sends what \"em\" lists switch on.\n"
    "\n"
    "      --tcp PORT         listen on this TCP port (0: any free one); one client at a time\n"
    "      --bind ADDR        address to listen on (default 127.0.0.1)\n"
    "      --pty LINK         a pseudo-terminal; its slave's path is written to the file LINK\n"
    "      --model TEXT       the reply to the model request (default \"Legacy E (simulated)\")\n"
    "      --serial TEXT      the reply to the receiver id request (default SIM00001)\n"
    "      --silent           never answer print requests (a receiver that does not identify)\n"
    "      --corrupt RATE     change one byte in this fraction of the records sent (0 to 1)\n"
    "      --fault-seed N     seed of the corruption (default: the seed)\n"
    "      --close-after S    close each link S seconds after it opened\n"
    "      --drop-every S     close the link at every multiple of S seconds since the start\n"
    "      --duration S       stop after S seconds (default: until SIGINT or SIGTERM)\n"
    "      --autostart        each link starts with the full output list at 1 Hz\n"
    "      --epoch-interval S  epoch records every S s (a multiple of 0.05) whatever a list asks; the\n"
    "                         module writes its interval with one decimal, so 20 Hz is set here\n"
    "      --truth FILE       the epochs sent and the link events, as JSON lines\n";
const char kServeUsageTail[] =
    "      --version\n"
    "  -h, --help\n"
    "\n"
    "The status line \"listening on tcp://ADDR:PORT\" or \"serving pty PATH\" goes to standard\n"
    "output once the link can be used; link events go to standard error.\n";

// Unix time of the GPS origin, 6 January 1980: 3657 days of 86400 s, in milliseconds.
constexpr std::int64_t kUnixToGpsOriginMs = 315964800000LL;
constexpr std::size_t kMaxQueue = 4u << 20;  // a client this far behind is dropped
constexpr std::size_t kReadChunk = 4096;
// Bounds the reading at shutdown: 64 reads of at most 4096 bytes, each waiting up to 100 ms, so a
// client that keeps sending delays the exit by no more than about 6.4 s of waiting.
constexpr int kDrainReads = 64;
constexpr int kDrainQuietMs = 100;

// The defaults double as "not given": port -1, since 0 is a valid request for any free port, an
// empty pty_link, and 0 for the three time limits, which switches them off.
struct ServeOptions {
  EmulatorOptions emu;
  int tcp_port = -1;
  std::string bind = "127.0.0.1";
  std::string pty_link;
  double close_after = 0.0, drop_every = 0.0, duration = 0.0;
  std::string truth;
  bool fault_seed_set = false;
};

// The handler does nothing but set this flag, which is all a signal handler can portably do;
// Server::run() tests it once per pass.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// The system clock counts UTC without leap seconds, so GPS time is the shifted count plus
// kLeapSeconds. A unix_ms of 315964801000 gives 1000 + kLeapSeconds * 1000.
std::int64_t gps_now_ms() {
  const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_unix).count();
  return unix_ms - kUnixToGpsOriginMs + static_cast<std::int64_t>(kLeapSeconds) * 1000;
}

// Walks the arguments once, offering each to receiver_option() before the options of this command.
// The code relies on fail() not returning, since the lines after a call go on to use the value
// just rejected. Checks that involve several options wait until the loop is done.
ServeOptions parse_serve(int argc, char** argv) {
  ServeOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so the value is not read again as an option. It takes
    // whatever comes next, even text that starts with a dash.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("missing value for " + a);
      return argv[++i];
    };
    // Zero is refused because a stored 0 means that the limit is off.
    const auto seconds = [&](double& out) {
      out = number(a, value());
      if (out <= 0.0 || out > 400.0 * 86400.0) fail(a + " must lie in (0, 400 days]");
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kServeUsageHead, stdout);
      std::fputs(kReceiverUsage, stdout);
      std::fputs(kServeUsageTail, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::printf("%s\n", kVersion);
      std::exit(0);
    } else if (receiver_option(a, value, o.emu.rx)) {
    } else if (a == "--tcp") {
      // The range is checked on the 64-bit value, before the cast to int could change it.
      const std::uint64_t port = whole(a, value());
      if (port > 65535) fail("--tcp: a port is 0 to 65535");
      o.tcp_port = static_cast<int>(port);
    } else if (a == "--bind") {
      o.bind = value();
    } else if (a == "--pty") {
      o.pty_link = value();
      if (o.pty_link.empty()) fail("--pty needs a file name");
    } else if (a == "--model") {
      o.emu.model = value();
    } else if (a == "--serial") {
      o.emu.serial = value();
    } else if (a == "--silent") {
      o.emu.silent = true;
    } else if (a == "--autostart") {
      o.emu.autostart = true;
    } else if (a == "--epoch-interval") {
      // The text is kept in v because calling value() again for the message would consume another
      // argument.
      const char* v = value();
      if (!period_of(v, o.emu.epoch_interval_ms))
        fail(std::string("--epoch-interval must be a multiple of 0.05 s: ") + v);
    } else if (a == "--corrupt") {
      o.emu.corrupt_rate = number(a, value());
      if (o.emu.corrupt_rate < 0.0 || o.emu.corrupt_rate > 1.0) fail("--corrupt RATE must lie in [0, 1]");
    } else if (a == "--fault-seed") {
      o.emu.fault_seed = whole(a, value());
      o.fault_seed_set = true;
    } else if (a == "--close-after") {
      seconds(o.close_after);
    } else if (a == "--drop-every") {
      seconds(o.drop_every);
    } else if (a == "--duration") {
      seconds(o.duration);
    } else if (a == "--truth") {
      o.truth = value();
    } else {
      fail("unknown option " + a + " (see greis-sim serve --help)");
    }
  }
  // The two sides are equal when both links are given or neither is: with no option at all, false
  // == false fails. Port 0 counts as given.
  if ((o.tcp_port >= 0) == !o.pty_link.empty()) fail("serve needs exactly one of --tcp PORT and --pty LINK");
  // Done after the loop so that the seed option may stand before or after the others; the flag
  // lets an explicit --fault-seed of any value win.
  if (!o.fault_seed_set) o.emu.fault_seed = o.emu.rx.seed;
  return o;
}

// The present flags are read first because F_SETFL replaces the whole set.
bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// termios takes B constants, not plain numbers. A rate without a case of its own gets B460800, so
// a new rate must be added here.
speed_t speed_constant(unsigned long rate) {
  switch (rate) {
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B460800;
  }
}

// The link: a listening socket and at most one client, or a pseudo-terminal.
class Link {
 public:
  // Opens nothing; start() does that. The options are kept by reference.
  explicit Link(const ServeOptions& o) : o_(o) {}
  ~Link() {
    close_client();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (slave_fd_ >= 0) ::close(slave_fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool is_pty() const { return !o_.pty_link.empty(); }
  // For TCP this is true between accept_client() and drop(); a pseudo-terminal is open as soon as
  // start() returns.
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int listen_fd() const { return listen_fd_; }

  // Sets the link up; one line on standard output says where it is.
  void start() { is_pty() ? start_pty() : start_tcp(); }

  // To be called only while no link is open, as fd_ is overwritten. Further clients wait in the
  // listen backlog until this one is gone.
  bool accept_client() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len);
    if (fd < 0) return false;
    const int one = 1;
    // Without this, the kernel may hold back small records to merge them, which would spoil their
    // timing.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Reads and writes must return EAGAIN instead of waiting, or one slow client would stall the
    // whole loop.
    set_nonblocking(fd);
    fd_ = fd;
    char addr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    std::fprintf(stderr, "greis-sim serve: connection from %s:%u\n", addr, static_cast<unsigned>(ntohs(peer.sin_port)));
    return true;
  }

  // Ends the present link: a TCP client is closed; a pseudo-terminal is
  // closed and a new one opened, whose path is written to LINK again.
  void drop(const char* why) {
    if (fd_ < 0) return;
    std::fprintf(stderr, "greis-sim serve: link closed (%s)\n", why);
    close_client();
    if (is_pty()) start_pty();
  }

  void set_rate(unsigned long rate) {
    if (!is_pty()) return;  // a TCP link has no line rate
    // The present settings are read first so that only the speeds change and the raw mode set in
    // start_pty() stays.
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return;
    cfsetispeed(&tio, speed_constant(rate));
    cfsetospeed(&tio, speed_constant(rate));
    if (tcsetattr(fd_, TCSANOW, &tio) == 0) std::fprintf(stderr, "greis-sim serve: line rate %lu\n", rate);
  }

 private:
  // Resetting the descriptors to -1 makes open() false and a second call harmless. The listening
  // socket is left alone, so the next client finds the same port.
  void close_client() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (slave_fd_ >= 0) ::close(slave_fd_);
    slave_fd_ = -1;
  }

  void start_tcp() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) fail(std::string("cannot open a socket: ") + std::strerror(errno), kExitLink);
    const int one = 1;
    // Lets a restarted server bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(o_.tcp_port));
    if (inet_pton(AF_INET, o_.bind.c_str(), &addr.sin_addr) != 1) fail("--bind: not an IPv4 address: " + o_.bind);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 4) != 0)
      fail("cannot listen on " + o_.bind + ":" + std::to_string(o_.tcp_port) + ": " + std::strerror(errno), kExitLink);
    socklen_t len = sizeof addr;
    // With port 0 the kernel chooses the port at bind, so the number to print has to be read back.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("listening on tcp://%s:%u\n", o_.bind.c_str(), static_cast<unsigned>(ntohs(addr.sin_port)));
    // Standard output is buffered in blocks when it is a pipe; without the flush a script waiting
    // for this line would not see it.
    std::fflush(stdout);
  }

  void start_pty() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno), kExitLink);
    const char* name = ptsname(master);
    if (name == nullptr) fail("cannot name the pseudo-terminal", kExitLink);
    // Copied because ptsname() returns a static buffer that a later call overwrites.
    const std::string path = name;
    // Holding the slave open keeps the line up while the host reopens it;
    // raw mode so that nothing is echoed or translated.
    slave_fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (slave_fd_ < 0 || tcgetattr(slave_fd_, &tio) != 0)
      fail("cannot open " + path + ": " + std::strerror(errno), kExitLink);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave_fd_, TCSANOW, &tio);
    set_nonblocking(master);
    // From here on open() is true, without the wait for a client that TCP needs.
    fd_ = master;
    // The path appears in LINK whole or not at all.
    const std::string tmp = o_.pty_link + ".tmp";
    // The temporary file sits beside LINK, so rename() stays on one file system and replaces it in
    // one step. fclose() is checked before the rename because buffered text may fail to reach the
    // disk only then.
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%s\n", path.c_str()) < 0 || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), o_.pty_link.c_str()) != 0)
      fail("cannot write " + o_.pty_link + ": " + std::strerror(errno), kExitOutput);
    std::printf("serving pty %s\n", path.c_str());
    std::fflush(stdout);
  }

  const ServeOptions& o_;
  int listen_fd_ = -1;
  int fd_ = -1;        // the client socket, or the pty master
  int slave_fd_ = -1;  // pty only
};

// A null file means that no truth was asked for. Flushing each time lets another program follow
// the file while the service runs.
void write_truth(std::FILE* truth, const std::string& line) {
  if (truth != nullptr) {
    std::fwrite(line.data(), 1, line.size(), truth);
    std::fflush(truth);
  }
}

// One JSON object on one line, with the time both in GPS seconds and as ISO text: t_ms 1500 gives
// t = 1.5.
std::string link_event(const char* event, std::int64_t t_ms) {
  Json j;
  j.raw("{").key("kind").str("link").key("event").str(event).key("t").num(static_cast<double>(t_ms) / 1000.0);
  j.key("time").str(iso_time(t_ms)).raw("}\n");
  return j.text();
}

// The service loop: waits in poll for input, a client or the next tick;
// never blocks on a slow client (its bytes queue up to a limit).
class Server {
 public:
  Server(const ServeOptions& o, std::FILE* truth)
      : o_(o), link_(o), start_ms_(gps_now_ms()), emu_(o.emu, start_ms_), truth_(truth) {
    emu_.set_truth(truth);
  }

  // One pass ends expired links, waits for an event or the next tick, then lets the emulator
  // produce what is due and sends it. A pseudo-terminal is open from the start; with TCP the loop
  // runs without a link until a client connects.
  int run() {
    link_.start();
    if (link_.open()) opened(gps_now_ms());
    while (g_stop == 0) {
      const std::int64_t now = gps_now_ms();
      if (o_.duration > 0.0 && now - start_ms_ >= std::llround(o_.duration * 1000.0)) break;
      // Comes before wait(), which must poll the descriptor that is current after a drop.
      check_drops(now);
      wait(now);
      // The clock is read again because wait() may have slept until the tick; with the old time
      // the emulator would not see that tick as reached.
      const std::int64_t after = gps_now_ms();
      if (link_.open()) {
        emu_.advance(after, queue_);
        flush(after);
      }
    }
    // Commands already on their way are still obeyed (output off, above
    // all): input is read until the link has been quiet for a moment.
    for (int i = 0; i < kDrainReads && link_.open(); ++i) {
      pollfd p{link_.fd(), POLLIN, 0};
      // Ends on a quiet interval, a poll error or a read that brings nothing. A TCP client that
      // hangs up meanwhile also ends the loop through link_.open().
      if (::poll(&p, 1, kDrainQuietMs) <= 0 || !read_input()) break;
    }
    // Sends the replies to those last commands in a single attempt; what the link does not take at
    // once is not waited for.
    if (link_.open()) flush(gps_now_ms());
    return 0;
  }

 private:
  // Starts a link with a fresh emulator session and an empty queue, and restarts the --close-after
  // count.
  void opened(std::int64_t now) {
    emu_.open_link(now);
    queue_.clear();
    link_opened_ = now;
    write_truth(truth_, link_event("open", now));
  }

  // The queue is emptied so that the rest of a half-sent record cannot reach the next client. The
  // close event is written before opened() adds the open event of a new pseudo-terminal.
  void closed(const char* why) {
    const std::int64_t now = gps_now_ms();
    link_.drop(why);
    queue_.clear();
    write_truth(truth_, link_event("close", now));
    if (link_.open()) opened(now);  // a pseudo-terminal comes back at once
  }

  void check_drops(std::int64_t now) {
    if (!link_.open()) return;
    if (o_.close_after > 0.0 && now - link_opened_ >= std::llround(o_.close_after * 1000.0)) {
      closed("--close-after");
      // Returning here keeps one pass from also closing a pseudo-terminal that has only just come
      // back.
      return;
    }
    if (o_.drop_every > 0.0) {
      const std::int64_t period = std::llround(o_.drop_every * 1000.0);
      // Whole periods since the service started, not since the link opened. With S = 10 and a link
      // open throughout, 9.9 s is slot 0 and 10.0 s is slot 1, which closes it; nothing more
      // happens until slot 2 at 20 s.
      const std::int64_t slot = (now - start_ms_) / period;
      if (slot != drop_slot_) {
        drop_slot_ = slot;
        if (slot > 0) closed("--drop-every");
      }
    }
  }

  void wait(std::int64_t now) {
    // One entry is enough: while a client is connected the listening socket is not watched, which
    // is what limits the service to one client.
    pollfd fds[1]{};
    if (link_.open()) {
      fds[0].fd = link_.fd();
      // POLLOUT is asked for only while bytes are queued; an idle link is nearly always writable,
      // and poll() would return at once on each pass.
      fds[0].events = static_cast<short>(POLLIN | (queue_.empty() ? 0 : POLLOUT));
    } else {
      fds[0].fd = link_.listen_fd();
      fds[0].events = POLLIN;
    }
    // Clamped at 0 because a negative timeout makes poll() wait without limit. A tick 30 ms away
    // gives 30.
    const int timeout = static_cast<int>(std::max<std::int64_t>(0, Emulator::next_tick(now) - now));
    const int n = ::poll(fds, 1, timeout);
    // Covers the timeout and a poll() interrupted by a signal; either way run() goes on and tests
    // g_stop again.
    if (n <= 0) return;
    if (!link_.open()) {
      if ((fds[0].revents & POLLIN) != 0 && link_.accept_client()) opened(gps_now_ms());
      return;
    }
    // Hang-ups and errors go through read_input() too, since read() tells the reason and the
    // closing is done there. POLLOUT needs nothing here, as run() flushes after each wait.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_input();
  }

  // One read from the link; false when nothing came.
  bool read_input() {
    char buf[kReadChunk];
    const ssize_t got = ::read(link_.fd(), buf, sizeof buf);
    if (got > 0) {
      emu_.receive(buf, static_cast<std::size_t>(got), gps_now_ms(), queue_);
      // Zero means that the input asked for no change of rate.
      const unsigned long rate = emu_.take_rate_request();
      if (rate != 0) {
        flush(gps_now_ms());  // the reply still goes out at the old rate
        link_.set_rate(rate);
      }
      return true;
    }
    // A read of 0 bytes is the end of a TCP connection, while the errno values listed only mean
    // that nothing is there yet. A pseudo-terminal is kept open in either case.
    if (got == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
      if (!link_.is_pty()) closed(got == 0 ? "the client closed it" : std::strerror(errno));
    }
    return false;
  }

  // Writes until the queue is empty or the link takes no more. It may close the link, so callers
  // must not assume that it is still open afterwards.
  void flush(std::int64_t) {
    while (!queue_.empty() && link_.open()) {
      const ssize_t put = ::write(link_.fd(), queue_.data(), queue_.size());
      if (put > 0) {
        // A write may take only part of the queue; just that part is removed, so a record cut in
        // the middle continues with its next byte.
        queue_.erase(0, static_cast<std::size_t>(put));
        continue;
      }
      // The link is full for now: the rest stays queued, and wait() then asks for POLLOUT.
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      if (!link_.is_pty()) closed(std::strerror(errno));
      break;
    }
    // Tested after writing, so only bytes the link has refused count against the limit. If the
    // link was closed above, the queue is already empty.
    if (queue_.size() > kMaxQueue) {
      // Nobody reads: a serial line loses the bytes, a TCP client is too slow.
      if (link_.is_pty())
        queue_.clear();
      else
        closed("the client does not read");
    }
  }

  const ServeOptions& o_;
  Link link_;
  // Must stay declared before emu_: members are initialised in this order, and the emulator is
  // constructed with this start time.
  std::int64_t start_ms_;
  Emulator emu_;
  std::FILE* truth_;
  std::string queue_;
  std::int64_t link_opened_ = 0;
  // The last --drop-every slot acted on, so that each slot closes the link at most once.
  std::int64_t drop_slot_ = 0;
};

}  // namespace

int serve(int argc, char** argv) {
  const ServeOptions o = parse_serve(argc, argv);
  // Writing to a connection the client has closed raises SIGPIPE, which would end the process.
  // Ignored, it turns into an EPIPE error that flush() handles by closing the link.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::FILE* truth = nullptr;
  if (!o.truth.empty()) {
    truth = std::fopen(o.truth.c_str(), "w");
    if (truth == nullptr) fail("cannot open " + o.truth + ": " + std::strerror(errno), kExitOutput);
  }
  int code = 0;
  {
    // The inner block destroys the server, and with it the link and the emulator that was given
    // the truth pointer, before the file is closed below.
    Server server(o, truth);
    code = server.run();
  }
  // The result matters because the last buffered bytes may fail to be written only at this point;
  // the command then ends with the output error.
  if (truth != nullptr && std::fclose(truth) != 0) fail("cannot write " + o.truth, kExitOutput);
  return code;
}

}  // namespace greis_sim
