#include "uRecoveryWriter.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/uException.h"
#include "progress/uProgressEx.h"

namespace {
// Large enough that a copy costs few calls, small enough that Cancel answers at once.
constexpr int64_t CopyBlockSize = 1 << 20;

std::string RenamedName(const std::string& AName, int ACounter) {
  const auto Dot = AName.rfind('.');
  const std::string Base = Dot == std::string::npos ? AName : AName.substr(0, Dot);
  const std::string Ext = Dot == std::string::npos ? std::string() : AName.substr(Dot);
  return Base + "[" + std::to_string(ACounter) + "]" + Ext;
}
} // namespace

TRecoveryWriter::TRecoveryWriter(std::string ATargetDir, TResolveConflictMode AMode,
                                 TFileId ASource)
    : FTargetDir(std::move(ATargetDir)), FMode(AMode), FSource(ASource) {}

std::string TRecoveryWriter::CleanFileName(const std::string& AName) {
  std::string N = AName;
  for (char& C : N)
    if (C == '/' || C == '\0') C = '_';
  if (N.empty() || N == "." || N == "..") return "_";
  constexpr size_t MaxName = 255;
  if (N.size() <= MaxName) return N;
  // Keep the extension; cut the base on a character boundary.
  std::string Ext;
  const auto Dot = N.rfind('.');
  if (Dot != std::string::npos && Dot > 0 && N.size() - Dot < 32) Ext = N.substr(Dot);
  std::string Base = N.substr(0, N.size() - Ext.size());
  size_t Cut = MaxName - Ext.size();
  while (Cut > 0 && (static_cast<unsigned char>(Base[Cut]) & 0xC0) == 0x80)
    --Cut;
  return Base.substr(0, Cut) + Ext;
}

std::string TRecoveryWriter::CleanFolderName(const std::string& AName) {
  std::string N = CleanFileName(AName);
  for (char& C : N)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) C = '_';
  return N;
}

std::string TRecoveryWriter::PathOf(const std::vector<std::string>& AFolders,
                                    const std::string& AName) const {
  std::string Path = FTargetDir;
  for (const std::string& F : AFolders)
    Path += F + '/';
  return Path + AName;
}

TRecoveryWriter::TOpenFolder& TRecoveryWriter::Folder(const std::vector<std::string>& AFolders,
                                                      bool ACreate, const std::string& AForFile) {
  // Most files of a recovery go to the same one or two folders: each is opened once
  // and then used through its descriptor, which no later link can redirect.
  if (auto It = FFolders.find(AFolders); It != FFolders.end()) return It->second;
  try {
    TTargetFolder Folder = TTargetFolder::OpenRoot(FTargetDir, ACreate);
    for (size_t F = 0; F < AFolders.size() && Folder.IsOpen(); ++F)
      Folder = Folder.OpenChild(AFolders[F], ACreate);
    if (!Folder.IsOpen()) {
      static TOpenFolder None;
      return None;
    }
    std::unordered_set<std::string> Names = Folder.EntryNames();
    return FFolders.emplace(AFolders, TOpenFolder{std::move(Folder), std::move(Names)})
        .first->second;
  } catch (const TFolderError& E) {
    throw Exception("Cannot create file " + AForFile + ": " + E.what());
  }
}

void TRecoveryWriter::WaitForHashes() {
  if (FHashes) FHashes->Wait();
}

bool TRecoveryWriter::SkipsExisting(const std::vector<std::string>& AFolders,
                                    const std::string& AName) {
  if (FMode != rcmDontSave) return false;
  const TOpenFolder& Target = Folder(AFolders, false, PathOf(AFolders, AName));
  if (!Target.Folder.IsOpen() || !Target.Holds(AName)) return false;
  ProgressEx::Detail(pdsWarning, "Skip file " + PathOf(AFolders, AName) + ". (Already exists)");
  return true;
}

TRecoveryWriter::TOutcome TRecoveryWriter::Write(const std::vector<std::string>& AFolders,
                                                 const std::string& AName, IStreamEx& AData,
                                                 int64_t ASize, int64_t AMissing,
                                                 const TFileTimes& ATimes, TWrittenFile* AWritten,
                                                 TOnHashed AOnHashed) {
  if (SkipsExisting(AFolders, AName)) return TOutcome::Skipped;
  TOpenFolder& Open = Folder(AFolders, true, PathOf(AFolders, AName));
  const TTargetFolder& Target = Open.Folder;
  std::string FinalName = AName;
  int Counter = 0;
  if (FMode == rcmRename)
    while (Open.Holds(FinalName))
      FinalName = RenamedName(AName, ++Counter);
  std::string Path = Target.Path() + FinalName;

  // Whatever is in the way is replaced, never written through; but a folder cannot be,
  // and the source itself (an image kept in the target) must never be.
  auto CheckReplaceable = [&] {
    if (Target.EntryAt(FinalName) == TTargetFolder::teFolder)
      throw Exception("Cannot write file " + Path + ": a folder of that name is in the way");
    if (SameFile(FileIdOf(Target.Fd(), FinalName), FSource))
      throw Exception("Cannot write file " + Path + ": it is the source being recovered from");
  };
  // Renaming has just found the name free.
  bool Existed = FMode != rcmRename && Open.Holds(FinalName);
  if (Existed) CheckReplaceable();

  TPendingFile File(Target, Path);
  // Hashed as written: reading the file back would cost a second pass and could see
  // another file put there meanwhile. Bytes handed to the hash of a file that is not
  // kept after all are dropped.
  if (AOnHashed && !FHashes) FHashes = std::make_unique<THashQueue>();
  THashQueue* const Hashes = AOnHashed ? FHashes.get() : nullptr;
  struct TDropUnlessKept {
    THashQueue* Hashes;
    bool Kept = false;
    ~TDropUnlessKept() {
      if (Hashes && !Kept) Hashes->Drop();
    }
  } Drop{Hashes};
  int64_t Copied = 0; // a source that ends early gives a shorter file
  try {
    TProgressOperation Copy((Existed ? "Overwrite " : "Create ") + Path, ASize, "bytes", 100);
    // One block for the whole recovery: most files are small, and a fresh block each
    // would cost an allocation per file.
    const auto Wanted = static_cast<size_t>(std::min(std::max<int64_t>(ASize, 1), CopyBlockSize));
    if (FBlock.size() < Wanted) FBlock.resize(Wanted);
    std::vector<uint8_t>& Block = FBlock;
    while (Copied < ASize) {
      const int64_t Count =
          AData.Read(Copied, std::min<int64_t>(static_cast<int64_t>(Block.size()), ASize - Copied),
                     Block.data());
      if (Count <= 0) break;
      File.Write(Block.data(), static_cast<size_t>(Count));
      if (Hashes) Hashes->Update(Block.data(), static_cast<size_t>(Count));
      Copied += Count;
      if (!ProgressEx::DoProgress(Copied)) {
        ProgressEx::Detail(pdsWarning, "Canceled: nothing was kept of " + Path + ".");
        return TOutcome::Canceled;
      }
    }
  } catch (const TWriteError& E) {
    if (E.Error != ENOSPC && E.Error != EDQUOT) throw;
    ProgressEx::Detail(pdsError, "Insufficient free space on target drive. " +
                                     std::to_string(ASize) + " bytes required.");
    return TOutcome::NoSpace;
  }
  if (ATimes.Modification > 0 || ATimes.Access > 0)
    if (const int Error = File.SetTimes(ATimes.Access, ATimes.Modification))
      ProgressEx::Detail(pdsWarning,
                         "Cannot set the times of " + Path + ": " + std::strerror(Error) + ".");
  // The name is taken only now that the file is whole; an entry that appeared in the
  // meantime is treated by the same rule as one that was there before.
  while (!File.Commit(FinalName, Existed)) {
    Open.Names.insert(FinalName);
    if (FMode == rcmDontSave) {
      ProgressEx::Detail(pdsWarning, "Skip file " + Path + ". (Already exists)");
      return TOutcome::Skipped;
    }
    if (FMode == rcmRename) {
      FinalName = RenamedName(AName, ++Counter);
      Path = Target.Path() + FinalName;
    } else {
      Existed = true;
      CheckReplaceable();
    }
  }
  Open.Names.insert(FinalName);
  TWrittenFile Written;
  for (const std::string& F : AFolders)
    Written.RelativePath += F + '/';
  Written.RelativePath += FinalName;
  Written.Size = Copied;
  if (AWritten) *AWritten = Written;
  if (Hashes) {
    Drop.Kept = true;
    Hashes->End([OnHashed = std::move(AOnHashed), Written](const std::string& ASha256) {
      OnHashed(Written, ASha256);
    });
  }
  if (AMissing > 0) {
    ProgressEx::Detail(pdsError, "Incomplete file " + Path + ": " + std::to_string(AMissing) +
                                     " of its " + std::to_string(ASize) +
                                     " bytes lie beyond the end of the source and were written "
                                     "as zeros.");
    return TOutcome::Incomplete;
  }
  return TOutcome::Recovered;
}
