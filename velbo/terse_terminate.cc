// The handler std::terminate calls, for the static router executable (a
// shared libstdc++ keeps calling its own).
//
// libstdc++'s default handler names the type of the uncaught exception, and
// for that links the whole C++ demangler (45 KB of the x86-64 executable).
// Defining the variable that holds the handler here keeps libstdc++'s own
// definition, and with it the demangler, out of the link; the message keeps
// everything but the type's name.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void Write(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

[[noreturn]] void TerseTerminate() noexcept {
  if (std::exception_ptr current = std::current_exception()) {
    Write("terminate called after throwing an exception\n");
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      Write("  what():  ");
      Write(e.what());
      Write("\n");
    } catch (...) {
    }
  } else {
    Write("terminate called without an active exception\n");
  }
  std::abort();
}

}  // namespace

namespace __cxxabiv1 {
// libsupc++ reads the installed handler from this variable; std::set_terminate
// still replaces it.
[[gnu::used]] std::terminate_handler __terminate_handler = TerseTerminate;
}  // namespace __cxxabiv1
