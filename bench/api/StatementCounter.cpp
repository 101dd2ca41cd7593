// Preloaded into the server by bench_api (LD_PRELOAD): counts the SQL
// statements the server prepares, in a counter file that the benchmark maps
// too. Transaction control and settings are not counted. Runners inherit the
// environment, so only a process whose program is named orva counts.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long>* counter = nullptr;

bool isControl(const char* sql) {
  while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n') ++sql;
  for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK", "PRAGMA", "END"}) {
    if (strncasecmp(sql, word, std::strlen(word)) == 0) return true;
  }
  return false;
}

__attribute__((constructor)) void attach() {
  const char* path = std::getenv("ORVA_STATEMENT_COUNTER_FILE");
  if (!path) return;
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* base = std::strrchr(exe, '/');
  if (std::strcmp(base ? base + 1 : exe, "orva") != 0) return;
  int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* p = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p != MAP_FAILED) counter = static_cast<std::atomic<long>*>(p);
}

}  // namespace

extern "C" int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt,
                                  const char** tail) {
  using Prepare = int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
  static const auto real = reinterpret_cast<Prepare>(::dlsym(RTLD_NEXT, "sqlite3_prepare_v2"));
  int rc = real(db, sql, bytes, stmt, tail);
  if (counter && rc == SQLITE_OK && stmt && *stmt && !isControl(sql)) counter->fetch_add(1);
  return rc;
}
