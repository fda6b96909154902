/*
 * Runs the launcher's update check and then starts either a verified setup program or the
 * installed main application. Settings come from the registry helpers. TUpdateCheck::Run drives
 * the sequence: LoadSettingsXml downloads the settings archive, or falls back to a stored copy,
 * and decrypts its settings.xml entry; FindProductInfo picks out the product's version, setup
 * address and SHA-256; CompareVersions weighs that against the installed program's version; after
 * a Yes, DownloadAndStartSetup fetches the setup program, checks it and starts it. FClient
 * performs every download. The anonymous helpers parse version fields, read files, replace files
 * whole through a temporary name and build messages.
 */
#include "uUpdateCheck.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <pugixml.hpp>
#include <sstream>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

#include "foundation/uText.h"
#include "support/uAppInfo.h"
#include "support/uQuenwickErrorMessage.h"
#include "support/uWorkWithRegistry.h"
#include "uLauncherStart.h"
#include "uProcessStart.h"
#include "uSettingsArchive.h"

namespace {

bool IsBlank(char C) {
  // The cast makes bytes 0x80 and above (for example UTF-8 lead bytes) non-blank, while every
  // control byte up to and including space counts as blank.
  return static_cast<unsigned char>(C) <= ' ';
}

// An all-blank or empty string yields an empty result, because B reaches E in the first loop.
std::string Trim(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && IsBlank(S[B]))
    ++B;
  while (E > B && IsBlank(S[E - 1]))
    --E;
  return S.substr(B, E - B);
}

// Only A–Z are changed, so comparisons do not depend on the locale and leave non-ASCII bytes as
// they are.
char LowerAscii(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameIgnoringAsciiCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}

// A field of a version as an integer: optional blanks and sign, decimal digits or "$"
// and hex digits, all within 32 bits; 0 for anything else.
int32_t FieldNumber(const std::string& AField) {
  // Only spaces are skipped, not tabs. A trailing blank is not a digit, so " 7" gives 7 but "7 "
  // gives 0.
  size_t P = 0;
  while (P < AField.size() && AField[P] == ' ')
    ++P;
  bool Negative = false;
  if (P < AField.size() && (AField[P] == '+' || AField[P] == '-')) Negative = AField[P++] == '-';
  int Base = 10;
  if (P < AField.size() && AField[P] == '$') {
    Base = 16;
    ++P;
  }
  // A field that is empty, or holds only blanks, a sign or "$", gives 0. For example, "$ff" gives
  // 255 and "-12" gives -12.
  if (P == AField.size()) return 0;
  int64_t Value = 0;
  for (; P < AField.size(); ++P) {
    const char C = LowerAscii(AField[P]);
    int Digit;
    if (C >= '0' && C <= '9')
      Digit = C - '0';
    else if (Base == 16 && C >= 'a' && C <= 'f')
      Digit = C - 'a' + 10;
    else
      return 0;
    Value = Value * Base + Digit;
    // Stopping at INT32_MAX + 1 keeps long digit runs from overflowing int64, and it still lets
    // "-2147483648" through to become INT32_MIN.
    if (Value > int64_t(INT32_MAX) + 1) return 0;
  }
  if (Negative) Value = -Value;
  // A positive 2147483648 passes the loop's limit but is out of range here, so it becomes 0.
  if (Value > INT32_MAX || Value < INT32_MIN) return 0;
  return static_cast<int32_t>(Value);
}

// The first field of AVersion (the text before its first "."; empty without one), and
// AVersion cut after that ".".
int32_t TakeField(std::string& AVersion) {
  // Without a dot, nothing is consumed and 0 is returned, so every later call also gives 0. In
  // "2.5" the first call gives 2 and the "5" never counts.
  const size_t Dot = AVersion.find('.');
  if (Dot == std::string::npos) return FieldNumber({});
  const int32_t Number = FieldNumber(AVersion.substr(0, Dot));
  AVersion.erase(0, Dot + 1);
  return Number;
}

// The failure's type as the log names it.
std::string TypeNameOf(const std::exception& AError) {
  // typeid on a reference to a polymorphic type gives the dynamic type, so the name is that of the
  // thrown class.
  const char* Mangled = typeid(AError).name();
  int Status = 0;
  std::unique_ptr<char, decltype(&std::free)> Name(
      abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), &std::free);
  return Status == 0 && Name ? std::string(Name.get()) : std::string(Mangled);
}

std::string ReadWholeFile(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  // errno still holds the cause of the failed open here.
  if (!In) throw EFileError("Cannot open " + APath + ": " + SysErrorMessage(errno));
  std::ostringstream Text;
  Text << In.rdbuf();
  // bad() reports a read error. Reaching the end of the file is not one.
  if (In.bad()) throw EFileError("Cannot read " + APath);
  return Text.str();
}

bool FileExists(const std::string& APath) {
  // stat follows links, so a link to nothing counts as absent.
  struct stat St {};
  return ::stat(APath.c_str(), &St) == 0;
}

// Writes ABytes under a temporary name beside APath and renames it over APath, so the
// name holds either what it held or the whole new file, never a part, and whatever
// stood there (a link included) is replaced rather than written through.
void ReplaceFile(const std::string& APath, const std::string& ABytes, mode_t AMode) {
  const std::filesystem::path Path(APath);
  const std::filesystem::path Folder = Path.parent_path();
  std::error_code Error;
  // The folder may not exist on a first run.
  if (!Folder.empty()) std::filesystem::create_directories(Folder, Error);
  if (Error)
    throw EFileError("Cannot create the folder " + Folder.string() + ": " + Error.message());
  // Putting the temporary file in the same folder keeps it on the same filesystem, so the rename
  // replaces the name in one step. The leading dot hides the half-written file.
  std::string Temp = (Folder.empty() ? std::string() : Folder.string() + "/") + "." +
                     Path.filename().string() + ".XXXXXX";
  // mkstemp replaces the six X's in place and creates the file exclusively.
  const int Fd = ::mkstemp(Temp.data());
  if (Fd < 0)
    throw EFileError("Cannot create a file in " + Folder.string() + ": " + SysErrorMessage(errno));
  // The cause is taken where the step fails: a later call may change errno.
  int WriteError = ::fchmod(Fd, AMode) == 0 ? 0 : errno;
  // write may store fewer bytes than asked, so the loop continues from Done. EINTR retries without
  // counting.
  for (size_t Done = 0; WriteError == 0 && Done < ABytes.size();) {
    const ssize_t N = ::write(Fd, ABytes.data() + Done, ABytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    // A write of zero bytes is taken as ENOSPC, so the loop cannot spin forever.
    if (N <= 0)
      WriteError = N < 0 ? errno : ENOSPC;
    else
      Done += static_cast<size_t>(N);
  }
  // close can report a delayed write failure. The first error is the one kept.
  if (::close(Fd) != 0 && WriteError == 0) WriteError = errno;
  if (WriteError != 0) {
    ::unlink(Temp.c_str());
    throw EFileError("Cannot write " + APath + ": " + SysErrorMessage(WriteError));
  }
  if (::rename(Temp.c_str(), APath.c_str()) != 0) {
    const int RenameError = errno;
    ::unlink(Temp.c_str());
    throw EFileError("Cannot write " + APath + ": " + SysErrorMessage(RenameError));
  }
}

std::string ChecksumMismatch(const std::string& AUrl, const std::string& AReason) {
  return "The download does not match its published checksum: " + AReason + ". URL = \"" + AUrl +
         "\"";
}

} // namespace

// Each value falls back to its default when the registry has none. CaFile defaults to empty,
// meaning no extra certificates.
TLauncherSettings ReadLauncherSettings(const std::string& ALauncherFolder) {
  TLauncherSettings S;
  S.InstallPath =
      RegistryUtils::GetStrValueDef(LauncherSettingsKey, "InstallPath", ALauncherFolder);
  S.UpdateUrl = RegistryUtils::GetStrValueDef(LauncherSettingsKey, "UpdateUrl", DefaultUpdateUrl);
  S.ArchivePassword =
      RegistryUtils::GetStrValueDef(LauncherSettingsKey, "ArchivePassword", DefaultArchivePassword);
  S.CaFile = RegistryUtils::GetStrValueDef(LauncherSettingsKey, "CaFile", "");
  return S;
}

TProductInfo FindProductInfo(const std::string& AXml) {
  pugi::xml_document Document;
  const pugi::xml_parse_result Parsed = Document.load_buffer(AXml.data(), AXml.size());
  if (!Parsed)
    throw EXmlParseError("settings.xml: " + std::string(Parsed.description()) + " at offset " +
                         std::to_string(Parsed.offset));
  const pugi::xml_node Root = Document.document_element();
  if (!Root) throw EXmlParseError("settings.xml: no document element");
  // pugixml takes a run of elements at the top; a document has exactly one.
  int Elements = 0;
  for (const pugi::xml_node Top : Document.children())
    Elements += Top.type() == pugi::node_element;
  // Text or comment nodes at the top are not counted. Only a second element fails.
  if (Elements != 1) throw EXmlParseError("settings.xml: more than one document element");
  TProductInfo Info;
  // Only direct children of the document element are searched, and the first match wins. A missing
  // attribute reads as an empty string.
  for (const pugi::xml_node Product : Root.children()) {
    if (!SameIgnoringAsciiCase(Product.attribute("Name").value(), ProductName)) continue;
    Info.Version = Product.attribute("Version").value();
    Info.SetupURL = Product.attribute("SetupURL").value();
    Info.SHA256 = Product.attribute("SHA256").value();
    break;
  }
  return Info;
}

// Numbers are compared, not text: "1.2.9." against "1.10.0." is equal in field 1, then 10 > 2, so
// the result is 1. Both empty gives 1, because the installed version is tested first.
int CompareVersions(const std::string& AInstalled, const std::string& AOffered) {
  std::string Installed = Trim(AInstalled);
  std::string Offered = Trim(AOffered);
  if (Installed.empty()) return 1;
  if (Offered.empty()) return -1;
  for (int Field = 0; Field < 4; ++Field) {
    const int32_t I = TakeField(Installed);
    const int32_t O = TakeField(Offered);
    if (O != I) return O > I ? 1 : -1;
  }
  return 0;
}

std::string FileNameFromUrl(const std::string& AUrl) {
  // The path ends where a query or a fragment begins.
  const std::string Path = AUrl.substr(0, AUrl.find_first_of("?#"));
  const size_t Cut = Path.find_last_of("/:");
  const std::string Name = Cut == std::string::npos ? Path : Path.substr(Cut + 1);
  if (Name.empty() || Name == "." || Name == "..") return "setup";
  return Name;
}

std::string MainExecutablePath(const std::string& AInstallPath) {
  // "/opt/app/" and "/opt/app" both give "/opt/app/" followed by the program name.
  if (!AInstallPath.empty() && AInstallPath.back() == '/') return AInstallPath + MainProgramName;
  return AInstallPath + "/" + MainProgramName;
}

std::string Sha256Hex(const std::string& ABytes) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  // EVP_Digest hashes in one call. For SHA-256, Length comes back as 32, which LowerHex turns into
  // 64 characters.
  if (EVP_Digest(ABytes.data(), ABytes.size(), Digest, &Length, EVP_sha256(), nullptr) != 1)
    throw Exception("SHA-256 is not available");
  return LowerHex(Digest, Length);
}

std::string UpdateQuestionText() {
  return std::string("New version of ") + ProductName +
         " available.\r\nWould you like to download and install it now?";
}

// FSettings is declared before FClient, so it is already initialized when FClient is given its
// CaFile.
TUpdateCheck::TUpdateCheck(TLauncherSettings ASettings, std::string ALauncherFolder,
                           IUpdateQuestion* AQuestion, ITransferView* AView)
    : FSettings(std::move(ASettings)), FLauncherFolder(std::move(ALauncherFolder)),
      FQuestion(AQuestion), FClient(AView, FSettings.CaFile) {}

void TUpdateCheck::StoreSettingsArchive(const std::string& ALocal,
                                        const std::string& ABytes) const {
  // Checked first, so no archive is parsed only to fail on the path afterwards.
  if (AppDataDir().empty()) throw EFileError("No data folder to keep the settings archive in");
  // A download that is no readable archive must not cost the copy of an earlier run.
  ExtractArchiveEntry(ABytes, SettingsEntryName, FSettings.ArchivePassword);
  ReplaceFile(ALocal, ABytes, 0644);
}

TSettingsXml TUpdateCheck::LoadSettingsXml() const {
  TSettingsXml Result;
  const std::string Local = JoinPath(AppDataDir(), SettingsArchiveName);
  std::string Bytes;
  try {
    // Any exception from the download or the store, not only network errors, leads to the fallback
    // below.
    Bytes = FClient.Get(FSettings.UpdateUrl, SettingsTransferTag, SettingsReadTimeoutMs,
                        MaxSettingsArchiveBytes);
    StoreSettingsArchive(Local, Bytes);
    Result.Downloaded = true;
  } catch (const std::exception&) {
    // Offline, refused, or a download that is no archive: the local copies serve.
    std::string File = Local;
    // The data folder's copy comes first; the copy beside the launcher is the second choice.
    if (AppDataDir().empty() || !FileExists(File))
      File = JoinPath(FLauncherFolder, SettingsArchiveName);
    if (!FileExists(File)) {
      // Both paths go to the silent log, and Text stays empty, so Run compares nothing.
      ReportError(edsSilent, AID_Launcher, 2, "\"" + Local + "\" and \"" + File + "\"");
      return Result;
    }
    // A read failure here throws EFileError out of the handler; Run catches it.
    Bytes = ReadWholeFile(File);
  }
  try {
    // On the download path the archive is decrypted a second time. A wrong password or damaged
    // data leaves Text empty rather than throwing.
    Result.Text = ExtractArchiveEntry(Bytes, SettingsEntryName, FSettings.ArchivePassword);
  } catch (const ESettingsArchiveError&) {
    Result.Text.clear();
  }
  return Result;
}

std::string TUpdateCheck::DownloadAndStartSetup(const TProductInfo& AInfo) const {
  const std::string Bytes = FClient.Get(AInfo.SetupURL, SetupTransferTag, 0, MaxSetupBytes);
  // Code from the network runs only when it is the code the settings published.
  const std::string Actual = Sha256Hex(Bytes);
  // Blanks are trimmed and case is ignored, so an uppercase published hash matches LowerHex's
  // lowercase output.
  const std::string Published = Trim(AInfo.SHA256);
  // A missing hash is refused like a mismatch: unchecked code is never written or started.
  if (Published.empty()) {
    ReportError(edsError, AID_Launcher, 3,
                ChecksumMismatch(AInfo.SetupURL, "settings.xml publishes no SHA256 for " +
                                                     std::string(ProductName)));
    return {};
  }
  if (!SameIgnoringAsciiCase(Published, Actual)) {
    ReportError(edsError, AID_Launcher, 3,
                ChecksumMismatch(AInfo.SetupURL,
                                 "its SHA-256 is " + Actual + ", published is " + Published));
    return {};
  }
  if (AppDataDir().empty()) throw EFileError("No data folder to keep the setup program in");
  const std::string Path = JoinPath(AppDataDir(), FileNameFromUrl(AInfo.SetupURL));
  // Mode 0700 makes the setup program executable by its owner only, and it is set before any byte
  // is written.
  ReplaceFile(Path, Bytes, 0700);
  // StartProcess answers an error number, and 0 means it started.
  if (const int Error = StartProcess(Path)) {
    ReportError(edsError, AID_Launcher, 3, SysErrorMessage(Error) + " FileName = \"" + Path + "\"");
    return {};
  }
  return Path;
}

TUpdateCheckResult TUpdateCheck::Run(const std::function<void()>& AHideWindow) const {
  TUpdateCheckResult Result;
  // The path is computed before the try, so the main program can still start when the check
  // throws.
  Result.MainPath = MainExecutablePath(FSettings.InstallPath);
  try {
    const TSettingsXml Xml = LoadSettingsXml();
    if (!Xml.Text.empty()) {
      const TProductInfo Info = FindProductInfo(Xml.Text);
      const std::string Installed = GetApplicationVersion(Result.MainPath);
      // Short-circuit order matters here. The question is asked only for a newer version from a
      // freshly stored archive, and only when a question object exists. A stored copy alone never
      // offers an update.
      if (CompareVersions(Installed, Info.Version) > 0 && Xml.Downloaded && FQuestion &&
          FQuestion->ConfirmUpdate(UpdateQuestionText())) {
        // From here on this run never starts the main application.
        Result.StartMain = false;
        Result.SetupPath = DownloadAndStartSetup(Info);
      }
    }
  } catch (const std::exception& Error) {
    ReportError(edsSilent, AID_Launcher, 1, TypeNameOf(Error) + " : " + Error.what());
  }
  // The window is hidden before the main program starts, whether or not the check succeeded.
  if (AHideWindow) AHideWindow();
  if (Result.StartMain) Result.MainStarted = StartMainApplication(Result.MainPath);
  return Result;
}

bool StartMainApplication(const std::string& AMainPath) {
  if (const int Error = StartProcess(AMainPath)) {
    ReportError(edsError, AID_Launcher, 4,
                SysErrorMessage(Error) + " FileName = \"" + AMainPath + "\"");
    return false;
  }
  return true;
}
