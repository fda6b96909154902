#include "uSettingsArchive.h"

#include <memory>
#include <zip.h>

namespace {
constexpr size_t MaxEntryBytes = size_t(16) << 20;
struct TArchiveFree {
  void operator()(zip_t* A) const { zip_discard(A); }
};
struct TEntryFree {
  void operator()(zip_file_t* A) const { zip_fclose(A); }
};

std::string ErrorText(zip_error_t* AError) {
  return zip_error_strerror(AError);
}
} // namespace

std::string ExtractArchiveEntry(const std::string& AArchive, const std::string& AEntry,
                                const std::string& APassword) {
  zip_error_t Error;
  zip_error_init(&Error);
  zip_source_t* Source = zip_source_buffer_create(AArchive.data(), AArchive.size(), 0, &Error);
  if (!Source) {
    const std::string Text = ErrorText(&Error);
    zip_error_fini(&Error);
    throw ESettingsArchiveError("Cannot read the settings archive: " + Text);
  }
  // The archive comes from the network: its directory is checked against its entries.
  std::unique_ptr<zip_t, TArchiveFree> Archive(
      zip_open_from_source(Source, ZIP_RDONLY | ZIP_CHECKCONS, &Error));
  if (!Archive) {
    zip_source_free(Source);
    const std::string Text = ErrorText(&Error);
    zip_error_fini(&Error);
    throw ESettingsArchiveError("Not a settings archive: " + Text);
  }
  zip_error_fini(&Error);

  const zip_int64_t Index = zip_name_locate(Archive.get(), AEntry.c_str(), 0);
  if (Index < 0) throw ESettingsArchiveError("The settings archive holds no " + AEntry);
  std::unique_ptr<zip_file_t, TEntryFree> Entry(zip_fopen_index_encrypted(
      Archive.get(), static_cast<zip_uint64_t>(Index), 0, APassword.c_str()));
  if (!Entry)
    throw ESettingsArchiveError("Cannot open " + AEntry + ": " + zip_strerror(Archive.get()));
  // Read to the end: the checksum of the data, which shows a wrong password that
  // passed the header's one-byte check, is tested there.
  std::string Text;
  char Buffer[16384];
  for (;;) {
    const zip_int64_t N = zip_fread(Entry.get(), Buffer, sizeof Buffer);
    if (N < 0)
      throw ESettingsArchiveError("Cannot read " + AEntry + ": " + zip_file_strerror(Entry.get()));
    if (N == 0) break;
    // A small archive can unpack to gigabytes; no settings file comes near this.
    if (Text.size() + static_cast<size_t>(N) > MaxEntryBytes)
      throw ESettingsArchiveError(AEntry + " is larger than any settings file");
    Text.append(Buffer, static_cast<size_t>(N));
  }
  return Text;
}
