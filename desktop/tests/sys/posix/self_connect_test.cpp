// A connection to a loopback port nobody listens on that the system gives that same port as
// its own source joins itself and would read back its own bytes. In a network namespace of
// its own whose only ephemeral port is the one asked for, every such connect does that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "sys/net.h"

namespace lumora::sys {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kOnlyPort = 40000;

enum Outcome : int { refused = 0, connected = 1, other_failure = 2, no_namespace = 3 };

// In the child: a namespace whose loopback is up and whose one ephemeral port is kOnlyPort.
bool enter_namespace_with_one_port() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  close(s);
  if (!up) return false;
  int range = open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY);
  if (range < 0) return false;
  const std::string text = std::to_string(kOnlyPort) + " " + std::to_string(kOnlyPort);
  bool written = write(range, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(range);
  return written;
}

TEST(LoopbackConnect, AConnectionThatWouldJoinItselfIsRefused) {
  pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    if (!enter_namespace_with_one_port()) _exit(no_namespace);
    auto stream = connect_loopback(kOnlyPort, 2s);
    if (stream) _exit(connected);
    _exit(stream.error().text.find("(os error " + std::to_string(ECONNREFUSED) + ")") != std::string::npos
              ? refused
              : other_failure);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == no_namespace) GTEST_SKIP() << "no network namespace of its own may be made here";
  EXPECT_EQ(WEXITSTATUS(status), refused) << "1: the connection joined itself; 2: another failure";
}

}  // namespace
}  // namespace lumora::sys
