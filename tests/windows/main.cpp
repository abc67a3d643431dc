// The platform tests' entry point. Winsock is started once for the process, as the program's
// HTTP library does before any socket is made. The binary is also its own child process for the
// browser-process tests: with "--child" first it does what the next argument says instead of
// running tests.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// "echo": each argument after the mode on the error output, as "[<arg>]\n", read from the wide
// command line as the C runtime splits it. "wait": never ends on its own. "say <end> <lines>":
// the lines as they are on the error output, then exit status 3 (end "exit") or no end
// ("wait"), as a browser that announces itself or not.
int child(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 2 ? argv[2] : L"";
  if (mode == L"echo") {
    _setmode(_fileno(stderr), _O_BINARY);  // "\n" as it is
    for (int i = 3; i < argc; ++i) std::fprintf(stderr, "[%s]\n", utf8(argv[i]).c_str());
    std::fflush(stderr);
    return 0;
  }
  if (mode == L"say" && argc > 3) {
    _setmode(_fileno(stderr), _O_BINARY);
    for (int i = 4; i < argc; ++i) std::fprintf(stderr, "%s", utf8(argv[i]).c_str());
    std::fflush(stderr);
    if (std::wstring(argv[3]) == L"exit") return 3;
    Sleep(INFINITE);
  }
  if (mode == L"wait") {
    Sleep(INFINITE);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargv && wargc > 1 && std::wstring(wargv[1]) == L"--child") return child(wargc, wargv);
  LocalFree(wargv);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::fprintf(stderr, "WSAStartup failed\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  WSACleanup();
  return rc;
}
