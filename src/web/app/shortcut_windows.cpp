// The shell link through the shell's automation object "WScript.Shell". COM is initialised
// for the calling thread only for the duration of the call. The object saves a link only
// under a name with the ".lnk" extension, and a bare name would land in the working folder:
// the link is made on the user's desktop, named after the shortcut.
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "web/app/shortcut.hpp"

namespace tessivar::app {

namespace {
std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

Error hresult(const char* what, HRESULT hr) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return Error(std::string(what) + ": " + buf);
}

struct ComScope {
  HRESULT hr;
  ComScope() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

HRESULT invoke(IDispatch* d, const wchar_t* name, WORD flags, DISPPARAMS* params, VARIANT* result) {
  DISPID id;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, nullptr, nullptr);
}

HRESULT putString(IDispatch* d, const wchar_t* name, const std::wstring& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(value.c_str());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{&v, &put, 1, 1};
  const HRESULT hr = invoke(d, name, DISPATCH_PROPERTYPUT, &p, nullptr);
  VariantClear(&v);
  return hr;
}
}  // namespace

Result<std::filesystem::path> ExecutablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  if (n == 0 || n >= buf.size()) return Fail("cannot find executable path");
  buf.resize(n);
  return std::filesystem::path(buf);
}

Result<std::filesystem::path> HomeFolder() {
  if (const wchar_t* h = _wgetenv(L"USERPROFILE"); h && *h) return std::filesystem::path(h);
  return Fail("cannot find the home folder");
}

namespace {
// The user's desktop folder as the shell names it.
Result<std::filesystem::path> desktopFolder() {
  PWSTR p = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_CREATE, nullptr, &p);
  if (FAILED(hr)) {
    CoTaskMemFree(p);
    return Fail(hresult("cannot find the desktop folder", hr));
  }
  std::filesystem::path out(p);
  CoTaskMemFree(p);
  return out;
}
}  // namespace

Status CreateShortcut(std::string_view name) {
  Result<std::filesystem::path> exe = ExecutablePath();
  if (!exe) return Fail(exe.error());
  Result<std::filesystem::path> desktop = desktopFolder();
  if (!desktop) return Fail(desktop.error());
  return WriteShellLink(*desktop, name, *exe);
}

Status WriteShellLink(const std::filesystem::path& folder, std::string_view name, const std::filesystem::path& exe) {
  std::wstring file = wide(name);
  if (file.size() < 4 || _wcsicmp(file.c_str() + file.size() - 4, L".lnk") != 0) file += L".lnk";
  const std::wstring where = (folder / file).wstring();
  ComScope com;
  if (FAILED(com.hr)) return Fail(hresult("cannot initialise COM", com.hr));
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &clsid);
  if (FAILED(hr)) return Fail(hresult("cannot find WScript.Shell", hr));
  Released<IDispatch> shell;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&shell.p));
  if (FAILED(hr)) return Fail(hresult("cannot create WScript.Shell", hr));

  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(where.c_str());
  DISPPARAMS p{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  hr = invoke(shell.p, L"CreateShortcut", DISPATCH_METHOD, &p, &result);
  VariantClear(&arg);
  if (FAILED(hr) || result.vt != VT_DISPATCH || !result.pdispVal) {
    VariantClear(&result);
    return Fail(hresult("CreateShortcut failed", hr));
  }
  Released<IDispatch> link;
  link.p = result.pdispVal;  // owned from here on
  // Failures of the two properties are ignored, as the shortcut is still usable.
  (void)putString(link.p, L"TargetPath", exe.wstring());
  (void)putString(link.p, L"Description", L"");
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  hr = invoke(link.p, L"Save", DISPATCH_METHOD, &none, nullptr);
  if (FAILED(hr)) return Fail(hresult("saving the shortcut failed", hr));
  return Ok();
}

}  // namespace tessivar::app
