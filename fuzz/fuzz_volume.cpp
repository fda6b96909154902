// fuzz_volume: feeds arbitrary bytes to the engine as a whole NTFS volume image.
//
// Each input is opened as a volume the way quenwick-cli opens one and then walked the
// way a recovery scan walks it: every record's attributes, its chosen file name,
// the first bytes of its first $DATA stream and that stream's run list. Bad
// input may raise the engine's exceptions, but must never crash it, hang it or
// leave a counted block behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "context/uAppContext.h"
#include "foundation/uException.h"
#include "foundation/uMemoryEx.h"
#include "ntfs/uMFTRunList.h"
#include "ntfs/uNTFSAttribute.h"
#include "ntfs/uNTFSNode.h"
#include "ntfs/uNTFSVolume.h"

namespace {

// A damaged boot sector can claim millions of records; the first ones reach
// every code path the rest would, and keep one input well under a second.
constexpr int64_t RecordCap = 256;
// A damaged size field can claim exabytes. The head and the tail of a stream,
// each up to this size, cross clusters and runs at both ends of its run list
// while keeping one input fast: every cluster past the end of the input costs
// the engine a read of the device.
constexpr int64_t ReadCap = 64 * 1024;

// The input as the engine's device: a stream over a copy of the bytes.
IStreamExPtr Device(const uint8_t* AData, size_t ASize) {
  const size_t Size = std::min<size_t>(ASize, INT32_MAX);
  return StreamEx::GetMemoryStream(AData, static_cast<int32_t>(Size));
}

// Keeps the reads observable so the compiler cannot drop them.
volatile uint64_t GSink;

void WalkRecord(PNTFSVolume AVolume, int64_t ARecord, uint8_t ANameType) {
  TNodeRef Node(AVolume, MFT_REF::Build(ARecord));

  {
    TAttributeSearch Search(Node.Get());
    for (bool Found = NTFSAttribute::FindFirst(0, 0, Search.Rec()); Found;
         Found = NTFSAttribute::FindNext(Search.Rec()))
      GSink = GSink + static_cast<uint64_t>(NTFSAttribute::GetDataSize(Search.Rec()));
  }

  const PMFTFilenameAttribute Name =
      NTFSAttribute::GetFileNameAttribute(Node->MFTRecord.Ptr, AVolume->MFTRecordSize, ANameType);
  GSink = GSink + NTFSFileNameToString(Name).size();

  TAttributeSearch Search(Node.Get());
  if (!NTFSAttribute::FindFirst(ATTR_DATA, 0, Search.Rec())) return;
  {
    const IStreamExPtr Stream = NTFSAttribute::GetDataStream(Search.Rec());
    const int64_t Size = Stream->Size();
    const int64_t Want = std::clamp<int64_t>(Size, 0, ReadCap);
    if (Want > 0) {
      std::vector<uint8_t> Buffer(static_cast<size_t>(Want));
      // The head, and the tail from an odd position: partial clusters at both ends.
      for (const int64_t Pos : {int64_t(0), std::max<int64_t>(1, Size - Want)}) {
        const int64_t Length = std::min(Want, Size - Pos) - (Pos & 1);
        if (Length <= 0) continue;
        GSink = GSink + static_cast<uint64_t>(Stream->Read(Pos, Length, Buffer.data()));
        GSink = GSink + Buffer[static_cast<size_t>(Length - 1)];
      }
    }
  }
  const IMFTRunListPtr RunList = MFTRunList::New();
  NTFSAttribute::RunListBuild(Search.Rec(), RunList);
  GSink = GSink + static_cast<uint64_t>(RunList->ItemCount() + RunList->VCNCount());
  if (RunList->ItemCount() > 0)
    GSink = GSink + static_cast<uint64_t>(RunList->VCN2LCN(RunList->VCNCount() - 1));
}

void WalkVolume(const IStreamExPtr& ADevice, const uint8_t* AData, size_t ASize) {
  // The first byte is the boot sector's jump, which the engine never reads, so
  // it is free to choose the name space the file name lookup prefers.
  const uint8_t NameType = ASize > 0 ? AData[0] & 3 : 1;
  try {
    const TVolumeRef Volume = TVolumeRef::Open(ADevice);
    if (!Volume->Initialized) return;
    const int64_t Count = std::min(Volume->MFTRecordCount, RecordCap);
    for (int64_t R = 0; R < Count; ++R) {
      // One damaged record must not hide the ones after it.
      try {
        WalkRecord(Volume.Get(), R, NameType);
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
    // The engine's way of turning down a damaged volume.
  }
}

// The whole scan as the CLI and the wizard run it: sweep, analysis, grouping,
// then the ticks the explorer offers. Errors are shown, never raised.
class TQuietDialogs : public IContextDialogs {
public:
  void ShowError(const std::string&) override {}
  bool AskYesNo(const std::string&) override { return false; }
};

void ScanVolume(const IStreamExPtr& ADevice) {
  TQuietDialogs Dialogs;
  TAppContext Context;
  Context.SetDialogs(&Dialogs);
  Context.SetSourceDrive("fuzz-input.img");
  Context.SetSourceDevice(ADevice);
  try {
    Context.ProcessScan();
  } catch (const Exception&) {
    return; // a volume that does not open
  }
  Context.CheckAll(Context.TreeItems(), true);
  Context.SmartCheck(Context.TreeItems());
  int64_t Size = 0;
  GSink = GSink + static_cast<uint64_t>(Context.GetCheckedList(Size).size()) +
          static_cast<uint64_t>(Size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const int64_t Before = MemoryEx::AllocatedBytes();
  {
    const IStreamExPtr Image = Device(AData, ASize);
    WalkVolume(Image, AData, ASize);
    ScanVolume(Image);
  }
  const int64_t After = MemoryEx::AllocatedBytes();
  if (After != Before) {
    std::fprintf(stderr, "fuzz_volume: counted blocks leaked: %lld bytes still held\n",
                 static_cast<long long>(After - Before));
    std::abort();
  }
  return 0;
}
