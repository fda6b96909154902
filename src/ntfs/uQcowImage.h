#pragma once
// QCOW2 (and version 3) disk images: the guest disk a QCOW2 file holds, as a stream.
// Read by our own code rather than through libqcow: libqcow (20201213) copies past its
// cluster buffer when a cluster lies across the end of a cut-short or crafted file.
#include <stdexcept>
#include <string>

#include "foundation/uStreamEx.h"

// The image cannot be read as a disk; the text says why ("it is encrypted.").
class TQcowError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads the header and the L1 table of the QCOW2 file AFile; reads of the answer are
// serialised. Images with a backing file, encryption or features unknown here are
// refused with TQcowError, as is a header that does not fit the file.
IStreamExPtr OpenQcowImage(IStreamExPtr AFile);
