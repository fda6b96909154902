#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "uMemoryEx.h"

// The system's read-only, random-access byte stream. Every read names its own
// position; the answer is the number of bytes copied, never more than asked.
class IStreamEx {
public:
  virtual ~IStreamEx() = default;
  virtual int64_t Read(int64_t APos, int64_t ASize, void* ADest) = 0;
  virtual int64_t Size() = 0;
  // The same bytes, past any read-ahead the stream keeps for small reads: for data
  // read once in large pieces (a file being copied, the MFT swept in blocks).
  virtual int64_t ReadThrough(int64_t APos, int64_t ASize, void* ADest) {
    return Read(APos, ASize, ADest);
  }
};
using IStreamExPtr = std::shared_ptr<IStreamEx>;

class TNullStreamEx final : public IStreamEx {
public:
  int64_t Read(int64_t, int64_t, void*) override { return 0; }
  int64_t Size() override { return 0; }
};

class TMemoryStreamEx final : public IStreamEx {
public:
  TMemoryStreamEx(const void* AData, int32_t ADataSize);
  ~TMemoryStreamEx() override;
  TMemoryStreamEx(const TMemoryStreamEx&) = delete;
  TMemoryStreamEx& operator=(const TMemoryStreamEx&) = delete;
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override;
  int64_t Size() override { return FData.Size; }

private:
  TMem FData;
};

class TProxyStreamEx final : public IStreamEx {
public:
  TProxyStreamEx(IStreamExPtr AStream, int64_t AOffset)
      : FStream(std::move(AStream)), FOffset(AOffset) {}
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    return FStream->Read(APos + FOffset, ASize, ADest);
  }
  int64_t ReadThrough(int64_t APos, int64_t ASize, void* ADest) override {
    return FStream->ReadThrough(APos + FOffset, ASize, ADest);
  }
  int64_t Size() override { return FStream->Size() - FOffset; }

private:
  IStreamExPtr FStream;
  int64_t FOffset;
};

// AStream's bytes from AOffset on, ALength of them at most: a partition of a disk.
// Reads past the slice's end answer short, and the size is what the stream below
// holds of the slice, so a disk image cut short shows a partition cut short.
class TSliceStreamEx final : public IStreamEx {
public:
  TSliceStreamEx(IStreamExPtr AStream, int64_t AOffset, int64_t ALength)
      : FStream(std::move(AStream)), FOffset(AOffset), FLength(ALength) {}
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override {
    const int64_t Count = Clip(APos, ASize);
    return Count > 0 ? FStream->Read(FOffset + APos, Count, ADest) : 0;
  }
  int64_t ReadThrough(int64_t APos, int64_t ASize, void* ADest) override {
    const int64_t Count = Clip(APos, ASize);
    return Count > 0 ? FStream->ReadThrough(FOffset + APos, Count, ADest) : 0;
  }
  int64_t Size() override;
  int64_t Offset() const { return FOffset; }
  int64_t Length() const { return FLength; }

private:
  int64_t Clip(int64_t APos, int64_t ASize) const {
    if (APos < 0 || ASize <= 0 || APos >= FLength) return 0;
    return ASize < FLength - APos ? ASize : FLength - APos;
  }
  IStreamExPtr FStream;
  int64_t FOffset;
  int64_t FLength;
};

// A disk that a reader not safe to call from two threads at once delivers (a library
// handle with cursors and caches of its own, a QCOW2 image's table cache). Reads are
// clipped to the size and serialised; the reader may deliver fewer bytes than asked, and
// one that fails (below zero), delivers nothing or more than asked ends the read short,
// as a bad sector of a device does. AOwner keeps what the reader uses alive as long as the stream.
class TSerialStreamEx final : public IStreamEx {
public:
  using TReader = std::function<int64_t(int64_t APos, size_t ASize, void* ADest)>;
  TSerialStreamEx(std::shared_ptr<void> AOwner, TReader AReader, int64_t ASize)
      : FOwner(std::move(AOwner)), FReader(std::move(AReader)), FSize(ASize) {}
  int64_t Read(int64_t APos, int64_t ASize, void* ADest) override;
  int64_t Size() override { return FSize; }

private:
  std::shared_ptr<void> FOwner;
  TReader FReader;
  int64_t FSize;
  std::mutex FMutex;
};

class StreamEx {
public:
  static IStreamExPtr Null();
  static IStreamExPtr GetMemoryStream(const void* AData, int32_t ADataSize);
  static IStreamExPtr GetProxyStream(IStreamExPtr AStream, int64_t AOffset);
  // Raises for a negative offset or length, or a slice whose end passes 2^63.
  static IStreamExPtr GetSliceStream(IStreamExPtr AStream, int64_t AOffset, int64_t ALength);
  // Reads until ASize bytes are in or a read delivers nothing (or more than was
  // asked, which no sound stream does); answers the bytes delivered.
  static int64_t ReadFully(IStreamEx& AStream, int64_t APos, int64_t ASize, void* ADest);
};
