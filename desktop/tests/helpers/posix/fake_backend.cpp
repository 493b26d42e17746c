// fake_backend: stands in for "lumora-server" or "python3" in the supervisor's tests.
//
// When FAKE_BACKEND_RECORD names a file, it appends one record of this run to it with a
// single write (O_APPEND), so a test can count runs and read what each got:
//   run pid=<pid>
//   argv=<each argument, argv[0] first, one line each>
//   token=<LUMORA_UI_TOKEN>      or   token-unset
//   mark=<FAKE_BACKEND_MARK>     or   mark-unset
//   cwd=<working directory>
//   fd=<n>                       for every open descriptor other than 0, 1, 2
//   end
// Values are escaped: "\\" for a backslash, "\n" for a line break.
//
// FAKE_BACKEND_MODE chooses what it does then:
//   "sleep" (default)  sleep until killed
//   "exit"             exit 0 at once
//   "serve"            listen on 127.0.0.1 at the port after "--port" and answer every request
//                      with "HTTP/1.1 200 OK" and a small JSON body, until killed
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) fds.push_back(fd);
  }
  closedir(d);
  return fds;
}

void write_record(const char* file, int argc, char** argv) {
  std::string rec = "run pid=" + std::to_string(getpid()) + "\n";
  for (int i = 0; i < argc; ++i) rec += "argv=" + escape(argv[i]) + "\n";
  const char* token = std::getenv("LUMORA_UI_TOKEN");
  rec += token ? "token=" + escape(token) + "\n" : std::string("token-unset\n");
  const char* mark = std::getenv("FAKE_BACKEND_MARK");
  rec += mark ? "mark=" + escape(mark) + "\n" : std::string("mark-unset\n");
  char cwd[4096];
  rec += "cwd=" + escape(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int fd : open_fds()) rec += "fd=" + std::to_string(fd) + "\n";
  rec += "end\n";
  int out = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  (void)!write(out, rec.data(), rec.size());
  close(out);
}

int port_argument(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) return std::atoi(argv[i + 1]);
  return -1;
}

[[noreturn]] void serve(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port <= 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    std::perror("fake_backend: cannot listen");
    std::_Exit(3);
  }
  const std::string body = "{\"ok\":true}";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    (void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("FAKE_BACKEND_RECORD")) write_record(file, argc, argv);
  const char* mode = std::getenv("FAKE_BACKEND_MODE");
  std::string m = mode ? mode : "sleep";
  if (m == "exit") return 0;
  if (m == "serve") serve(port_argument(argc, argv));
  for (;;) pause();
}
