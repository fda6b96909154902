#pragma once
// Names for deleted files that nothing on the disk names any more, made from what they
// hold: a message's subject or a contact's name, after the record number, so that the
// name is plainly made up.
#include <cstdint>
#include <string>

// Whether data begins like a message: header fields from the first line on, one of
// them From, To, Subject or Date.
bool LooksLikeMessage(const std::string& AHead);
// Whether data is an XML document whose root element is c:contact.
bool LooksLikeContact(const std::string& AHead);
// "Record N (no name) - SUBJECT.eml" or "Record N (no name) - NAME.contact" from the
// first bytes of a file's data; empty when they are neither.
std::string MadeUpFileName(int64_t ARecord, const std::string& AHead, bool& AIsContact);
