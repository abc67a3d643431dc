// The desktop shortcut through the shell's automation object, written into a test folder and
// read back through the same object. Skipped where the system has no such object.
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "../common/temp_dir.hpp"
#include "web/app/shortcut.hpp"

namespace tessivar::app {
namespace {

namespace fs = std::filesystem;

// The "TargetPath" of the shell link at path, as "WScript.Shell" reads it; empty when the
// object is missing (why in reason).
std::wstring readTarget(const fs::path& path, std::string& reason) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring out;
  CLSID clsid;
  IDispatch* shell = nullptr;
  if (FAILED(CLSIDFromProgID(L"WScript.Shell", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&shell)))) {
    reason = "no WScript.Shell object";
    CoUninitialize();
    return out;
  }
  auto call = [](IDispatch* d, const wchar_t* name, WORD flags, DISPPARAMS* p, VARIANT* r) {
    DISPID id;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    if (FAILED(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id))) return E_FAIL;
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, p, r, nullptr, nullptr);
  };
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(path.wstring().c_str());
  DISPPARAMS p{&arg, nullptr, 1, 0};
  VARIANT link;
  VariantInit(&link);
  if (SUCCEEDED(call(shell, L"CreateShortcut", DISPATCH_METHOD, &p, &link)) && link.vt == VT_DISPATCH) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT target;
    VariantInit(&target);
    if (SUCCEEDED(call(link.pdispVal, L"TargetPath", DISPATCH_PROPERTYGET, &none, &target)) &&
        target.vt == VT_BSTR && target.bstrVal)
      out = target.bstrVal;
    if (out.empty()) reason = "the shell object reads back no TargetPath";
    VariantClear(&target);
  } else {
    reason = "CreateShortcut of the shell object failed";
  }
  VariantClear(&link);
  VariantClear(&arg);
  shell->Release();
  CoUninitialize();
  return out;
}

// The target as the shell's own link object reads the file.
std::wstring linkTarget(const fs::path& path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring out;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t buf[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(path.wstring().c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH)))
        out = buf;
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return out;
}

TEST(WindowsShortcut, ShellLinkWrittenAndReadBack) {
  const testing::TempFolder folder;
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().Message();
  EXPECT_EQ(exe->filename(), "platform_tests.exe");
  EXPECT_TRUE(exe->is_absolute());

  const Status made = WriteShellLink(folder.path(), "Tessivar", *exe);
  if (!made && made.error().Message().rfind("cannot find WScript.Shell", 0) == 0)
    GTEST_SKIP() << made.error().Message();
  ASSERT_TRUE(made) << made.error().Message();
  const fs::path link = folder.path() / "Tessivar.lnk";  // the extension the shell object needs
  ASSERT_TRUE(fs::exists(link));
  const std::wstring stored = linkTarget(link);
  ASSERT_FALSE(stored.empty());
  EXPECT_TRUE(fs::equivalent(fs::path(stored), *exe)) << fs::path(stored);

  // Again over the same link, and a name that has the extension keeps it.
  ASSERT_TRUE(WriteShellLink(folder.path(), "Tessivar", *exe));
  ASSERT_TRUE(WriteShellLink(folder.path(), "Other.LNK", *exe));
  EXPECT_TRUE(fs::exists(folder.path() / "Other.LNK"));
  EXPECT_FALSE(fs::exists(folder.path() / "Other.LNK.lnk"));
  // A folder that is not there: the save fails and says so.
  const Status none = WriteShellLink(folder.path() / "missing", "Tessivar", *exe);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message().rfind("saving the shortcut failed: 0x", 0), 0u) << none.error().Message();

  // Read back through the automation object that wrote it.
  std::string reason;
  const std::wstring target = readTarget(link, reason);
  if (target.empty()) GTEST_SKIP() << "written, but not read back: " << reason;
  EXPECT_TRUE(fs::equivalent(fs::path(target), *exe)) << fs::path(target);
}

TEST(WindowsShortcut, HomeIsTheUserProfile) {
  auto home = HomeFolder();
  ASSERT_TRUE(home) << home.error().Message();
  EXPECT_EQ(home->wstring(), _wgetenv(L"USERPROFILE"));
}

}  // namespace
}  // namespace tessivar::app
