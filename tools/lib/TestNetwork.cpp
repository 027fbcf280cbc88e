/*
 * Builds a small test network out of two Linux network namespaces joined by veth pairs: the
 * calling thread moves into one, and the peers run as child processes in the other. Make() calls
 * Start(), which sets up the folder, the namespaces, the links and then the servers, in that
 * order, since each step uses what the one before it made. Spawn() starts all helper programs, and
 * their process ids are kept so that the destructor can end them. A start that fails halfway is
 * cleaned up by the same destructor.
 */
#include "tools/lib/TestNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tools {
namespace {

#ifndef FWSETUP_NETPEERS_DIR
// Must be a string literal, because script names are joined to it at compile time. The default is
// relative, so it depends on the working directory.
#define FWSETUP_NETPEERS_DIR "tools/netpeers"
#endif

constexpr const char* kPython = "/usr/bin/python3";

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The order of the candidates is the order of preference; an empty result means that none exists.
std::string Find(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (Exists(c)) return c;
  }
  return {};
}

// Polls every 20 ms and reads the whole file again each time. A file that does not exist yet reads
// as empty, so waiting may begin before the peer creates it. Only the sleeps count toward the
// limit: 5000 ms means 250 attempts.
bool WaitFor(const std::string& path, const std::string& text, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    if (!content.str().empty() && content.str().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The pointers borrow from the command's strings, so the command must outlive the result and stay
// unchanged. The closing null is what execv needs to find the end.
std::vector<char*> Argv(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A signal can interrupt waitpid, hence the retry. A child killed by a signal has no exit code and
// is reported as 128.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Shared by all instances and set by the first start only, so a later network in the same process
// still yields the namespace from before the first one. It is -1 until then.
int gStartingNamespace = -1;

}  // namespace

int TestNetwork::StartingNamespace() { return gStartingNamespace; }

std::string TestNetwork::Text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

std::string TestNetwork::DnsmasqLog() const { return root_ + "/dnsmasq.log"; }
std::string TestNetwork::HttpLog() const { return root_ + "/http.log"; }
std::string TestNetwork::ScriptedLog() const { return root_ + "/scripted.log"; }
std::string TestNetwork::Leases() const { return root_ + "/dnsmasq.leases"; }

// Returns in the parent at once, with the child's id or -1 when fork fails; the caller must wait
// for the child. Failures in the child show only as exit codes: 126 when it cannot enter the
// peers' namespace, 127 when the program cannot be run.
pid_t TestNetwork::Spawn(const std::vector<std::string>& command, bool inPeer, const std::string& output) const {
  std::vector<char*> argv = Argv(command);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: it dies with the test, in whichever namespace it was started.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (inPeer && setns(peerNs_, CLONE_NEWNET) != 0) _exit(126);
  if (!output.empty()) {
    // Appending lets successive commands share one log without erasing each other's output.
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
  }
  // execv does not search PATH, so commands must begin with a full path.
  execv(argv[0], argv.data());
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be written twice.
  _exit(127);
}

int TestNetwork::RunInPeer(const std::vector<std::string>& command) const {
  pid_t pid = Spawn(command, true, root_ + "/commands.log");
  return pid < 0 ? -1 : Wait(pid);
}

// A socket keeps the namespace it was created in, so the thread needs to be among the peers only
// for the socket call and the descriptor works after it has switched back.
int TestNetwork::PeerSocket(int domain, int type, int protocol) const {
  if (setns(peerNs_, CLONE_NEWNET) != 0) return -1;
  int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
  setns(firmwareNs_, CLONE_NEWNET);
  return fd;
}

std::unique_ptr<TestNetwork> TestNetwork::Make(const Options& options, std::string* error, bool* unavailable) {
  std::unique_ptr<TestNetwork> net(new TestNetwork());
  *unavailable = false;
  // On failure the half-built object is destroyed here, which ends whatever had been started.
  if (!net->Start(options, error, unavailable)) return nullptr;
  return net;
}

// Sets unavailable where the ip command is missing or the system refuses a namespace, so that a
// caller can tell such a machine from a failed start.
bool TestNetwork::Start(const Options& options, std::string* error, bool* unavailable) {
  std::string ip = Find({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"});
  std::string dnsmasq = Find({"/usr/sbin/dnsmasq", "/sbin/dnsmasq"});
  if (ip.empty()) {
    *unavailable = true;
    *error = "the ip command (iproute2) is not installed";
    return false;
  }
  if (options.dnsmasq && dnsmasq.empty()) {
    *error = "dnsmasq is not installed (scripts/install-deps installs it)";
    return false;
  }
  char folder[] = "/tmp/fwsetup-net-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    *error = "no temporary folder";
    return false;
  }
  root_ = folder;
  mkdir((root_ + "/www").c_str(), 0755);

  // Must come before unshare: afterwards the same path names the new namespace.
  if (gStartingNamespace < 0) gStartingNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  // The firmware's namespace: this process's own from now on.
  if (unshare(CLONE_NEWNET) != 0) {
    *unavailable = true;
    *error = std::string("network namespaces cannot be made here (") + std::strerror(errno) +
             "); the network tests need root";
    return false;
  }
  firmwareNs_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  // The peers' namespace lives as long as a holder process does.
  int ready[2];
  // The pipe makes the parent wait until the holder has left the firmware's namespace. Opening the
  // holder's namespace file too early would give the firmware's own.
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  holder_ = fork();
  if (holder_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Sends 1 for success and 0 for failure.
    char byte = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    for (;;) pause();
  }
  // With the parent's write end closed, a holder that dies early gives end of file instead of
  // blocking the read forever. A failed fork ends the same way.
  close(ready[1]);
  char byte = 0;
  bool made = read(ready[0], &byte, 1) == 1 && byte == 1;
  close(ready[0]);
  if (!made) {
    *error = "the peers' network namespace cannot be made";
    return false;
  }
  peerNs_ = open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  if (peerNs_ < 0) {
    *error = "the peers' network namespace cannot be opened";
    return false;
  }
  auto run = [&](const std::vector<std::string>& command, bool inPeer) {
    pid_t pid = Spawn(command, inPeer, root_ + "/commands.log");
    return pid > 0 && Wait(pid) == 0;
  };
  // The chain stops at the first command that fails. Naming the holder's process id as netns
  // creates the far end of the pair directly in the peers' namespace.
  bool ok = run({ip, "link", "set", "lo", "up"}, false) &&
            run({ip, "link", "add", kInterface, "type", "veth", "peer", "name", kPeerInterface, "netns",
                 std::to_string(holder_)},
                false) &&
            run({ip, "link", "set", "lo", "up"}, true) &&
            run({ip, "addr", "add", Text(kPeerAddress) + "/24", "dev", kPeerInterface}, true) &&
            // The peer answers ARP for these on peer0 too.
            run({ip, "addr", "add", Text(kScriptedAddress) + "/32", "dev", "lo"}, true) &&
            run({ip, "addr", "add", Text(kClosedAddress) + "/32", "dev", "lo"}, true) &&
            run({ip, "link", "set", kPeerInterface, "up"}, true);
  if (ok && options.secondNic) {
    ok = run({ip, "link", "add", kSecondInterface, "type", "veth", "peer", "name", kSecondPeerInterface, "netns",
              std::to_string(holder_)},
             false) &&
         run({ip, "addr", "add", Text(kSecondPeerAddress) + "/24", "dev", kSecondPeerInterface}, true) &&
         run({ip, "link", "set", kSecondPeerInterface, "up"}, true);
  }
  if (!ok) {
    *error = "the veth pair between the namespaces cannot be made (see " + root_ + "/commands.log)";
    return false;
  }
  // Interface names are looked up in the calling thread's namespace, so it has to visit the peers'
  // one for the index.
  if (setns(peerNs_, CLONE_NEWNET) == 0) {
    peerIndex_ = static_cast<int>(if_nametoindex(kPeerInterface));
    setns(firmwareNs_, CLONE_NEWNET);
  }

  if (options.dnsmasq) {
    // peer0 (and peer1) only: the scripted responder's addresses are on the loopback interface.
    // The router and DNS server a pool's clients get are dnsmasq's own address on their interface.
    // --no-ping: offers at once, without probing the address first.
    std::vector<std::string> command = {dnsmasq,
                                        "--keep-in-foreground",
                                        "--user=root",
                                        "--conf-file=/dev/null",
                                        "--no-resolv",
                                        "--no-hosts",
                                        "--bind-interfaces",
                                        "--interface=" + std::string(kPeerInterface),
                                        "--except-interface=lo",
                                        "--pid-file=",
                                        "--dhcp-leasefile=" + Leases(),
                                        "--dhcp-range=" + Text(kPoolFirst) + "," + Text(kPoolLast) + "," + Text(kMask) +
                                            "," + std::to_string(options.leaseSeconds),
                                        "--dhcp-authoritative",
                                        "--no-ping",
                                        "--log-dhcp",
                                        "--log-queries",
                                        "--log-facility=" + DnsmasqLog()};
    if (options.secondNic) {
      command.push_back("--interface=" + std::string(kSecondPeerInterface));
      command.push_back("--dhcp-range=" + Text(kSecondPoolFirst) + "," + Text(kSecondPoolLast) + "," + Text(kMask) +
                        "," + std::to_string(options.leaseSeconds));
    }
    // DHCP option 58 is the renewal time (T1), in seconds; at 0 the server's own default stays.
    if (options.renewalSeconds != 0) command.push_back("--dhcp-option=58," + std::to_string(options.renewalSeconds));
    for (const auto& [name, address] : options.names) command.push_back("--address=/" + name + "/" + Text(address));
    pid_t pid = Spawn(command, true, root_ + "/dnsmasq.out");
    if (pid < 0) return false;
    // Recorded before the wait, so that the destructor also ends a server that never became ready.
    peers_.push_back(pid);
    // Looks for dnsmasq's own log line about its address range, so clients do not start before
    // DHCP is configured.
    if (!WaitFor(DnsmasqLog(), "DHCP, IP range", 5000)) {
      *error = "dnsmasq did not start (see " + root_ + "/dnsmasq.out)";
      return false;
    }
  }
  if (options.http) {
    pid_t pid = Spawn({kPython, FWSETUP_NETPEERS_DIR "/http_peer.py", "--address", Text(kPeerAddress), "--root",
                       WwwRoot(), "--log", HttpLog(), "--ready", root_ + "/http.ready"},
                      true, root_ + "/http.out");
    if (pid < 0) return false;
    peers_.push_back(pid);
    if (!WaitFor(root_ + "/http.ready", "ready", 10000)) {
      *error = "the HTTP server did not start (see " + root_ + "/http.out)";
      return false;
    }
  }
  if (!options.script.empty()) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the responder starts.
    std::ofstream(root_ + "/script.json") << options.script;
    pid_t pid =
        Spawn({kPython, FWSETUP_NETPEERS_DIR "/scripted_peer.py", "--address", Text(kScriptedAddress), "--script",
               root_ + "/script.json", "--log", ScriptedLog(), "--ready", root_ + "/scripted.ready"},
              true, root_ + "/scripted.out");
    if (pid < 0) return false;
    peers_.push_back(pid);
    if (!WaitFor(root_ + "/scripted.ready", "ready", 10000)) {
      *error = "the scripted responder did not start (see " + root_ + "/scripted.out)";
      return false;
    }
  }
  return true;
}

TestNetwork::~TestNetwork() {
  // A moment to end by themselves (dnsmasq writes out its log), then for good.
  for (pid_t pid : peers_) kill(pid, SIGTERM);
  // All peers were signalled first, so they shut down side by side; each then gets up to 50 waits
  // of 10 ms, half a second, before SIGKILL.
  for (pid_t pid : peers_) {
    for (int waited = 0; waited < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (holder_ > 0) {
    // The holder only pauses and has nothing to save, so it is killed outright, after the peers
    // that used its namespace.
    kill(holder_, SIGKILL);
    Wait(holder_);
  }
  if (peerNs_ >= 0) close(peerNs_);
  if (firmwareNs_ >= 0) close(firmwareNs_);
  // FWSETUP_KEEP_NET keeps the folder with the peers' logs.
  if (!root_.empty() && std::getenv("FWSETUP_KEEP_NET") == nullptr) {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

}  // namespace tools
