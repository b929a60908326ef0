/*
 * Starts a downloaded Windows installer only after two checks in a row. verify_trust asks Windows
 * whether the signature and its chain hold; then signer_name reads who signed, and that name is
 * compared with the expected one. Both are needed, since signer_name only reads the certificate
 * and proves nothing about the file. Each refusal returns its text at once, and "" means the shell
 * accepted the file.
 */
#include "app_update/win32_installer.h"

#include "core/win_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

namespace vm::app_update {
namespace {

// WinVerifyTrust over the whole chain, revocation included. ERROR_SUCCESS when trusted.
LONG verify_trust(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window, together with WTD_UI_NONE, keeps the check from asking the
  // user anything.
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verify call leaves state data behind that a second call with CLOSE must free. The answer
  // is the one kept from the first call.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status;
}

// The simple display name of the certificate that signed the file, or "".
std::wstring signer_name(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  DWORD encoding = 0, content = 0, format = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, &encoding, &content, &format, &store, &msg, nullptr))
    return {};
  std::wstring name;
  DWORD size = 0;
  // Asked twice: first without a buffer to learn the size, then for the data itself.
  if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<BYTE> buf(size);
    if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buf.data(), &size)) {
      auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(buf.data());
      // CERT_FIND_SUBJECT_CERT matches on issuer and serial number alone. Both point into buf, so
      // buf must live until the search is done.
      CERT_INFO id{};
      id.Issuer = info->Issuer;
      id.SerialNumber = info->SerialNumber;
      PCCERT_CONTEXT cert = CertFindCertificateInStore(
          store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &id, nullptr);
      if (cert != nullptr) {
        DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        // The count includes the closing null, so 1 means an empty name, and the text is cut to n
        // - 1 below.
        if (n > 1) {
          std::wstring text(n, L'\0');
          CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.data(), n);
          text.resize(n - 1);
          name = text;
        }
        CertFreeCertificateContext(cert);
      }
    }
  }
  CryptMsgClose(msg);
  CertCloseStore(store, 0);
  return name;
}

}  // namespace

std::string win32_open_signed_installer(const std::string& utf8_path,
                                        const std::string& expected_signer) {
  if (expected_signer.empty())
    return "This build has no signing identity to check the installer against, so it was not "
           "started.";
  const std::wstring path = widen(utf8_path);
  if (verify_trust(path) != ERROR_SUCCESS)
    return "The installer's signature did not verify, so it was not started.";
  // The names must be equal in full, letter case included.
  if (signer_name(path) != widen(expected_signer))
    return "The installer is not signed by Vellumark's maker, so it was not started.";
  HINSTANCE r = ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // The HINSTANCE is no real handle here: ShellExecuteW reports success with a value above 32.
  if (reinterpret_cast<INT_PTR>(r) <= 32) return "Windows could not start the installer.";
  return "";
}

}  // namespace vm::app_update
