#pragma once
// Disk image containers (E01/Ex01 split sets, VHD, VHDX, VMDK, QCOW2), known by their
// content and opened read-only (E01, VHD, VHDX and VMDK through the libyal libraries,
// QCOW2 by a reader of its own), each exposed as a stream of the raw disk it holds.
#include <string>
#include <vector>

#include "foundation/uStreamEx.h"
#include "uFSError.h"

enum class TContainerKind { None, Ewf, Vhd, Vhdx, Vmdk, Qcow };

// A container that is there but cannot be opened: a damaged header, a missing segment.
class TContainerError : public FSError {
public:
  explicit TContainerError(const std::string& AMessage) : FSError(AMessage) {}
};

// The kind from the signature at the file's start (or, for a fixed VHD, in its footer);
// None for anything else, a raw disk or volume among them. Never raises.
TContainerKind DetectContainer(IStreamEx& AFile);
std::string ContainerKindName(TContainerKind AKind);

// Opens the container APath (of kind AKind, from DetectContainer) for reading; its disk
// as a stream, whose reads are serialised (the libraries' handles are not thread-safe).
// An E01's further segments are found from the first one's name. Raises TContainerError.
IStreamExPtr OpenContainer(const std::string& APath, TContainerKind AKind);

// Every file that holds the container's disk: APath first, then an E01's further
// segments or a VMDK's extent files (as the descriptor names them, beside it when the
// name is relative). Just APath when the others cannot be found. Never raises.
std::vector<std::string> ContainerFiles(const std::string& APath, TContainerKind AKind);
