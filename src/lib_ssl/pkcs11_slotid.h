// Slot identifier strings of PKCS#11 objects: the slot number (its position among the module's
// slots, from 0) and either the object's id in hexadecimal or its label, in one of these forms:
//
//   01ab   3:   3:01ab   id_01ab   label_server   slot_1-id_01ab   slot_1-label_server
//
// A form that does not name a value leaves the caller's value as it was.
#pragma once

#include <cstddef>

// Splits text into slot, id bytes (idLength: the buffer's capacity in, the bytes written out) and
// a label (a new C string the caller frees with free()). 1 parsed, 0 failed (one line written).
int ParseSlotIdString(const char* text, int* slot, unsigned char* id, std::size_t* idLength,
                      char** label);
// Hexadecimal text to bytes: pairs of digits, optionally separated by ':' ("01ab", "01:ab" and
// "1:ab" all give 01 ab). length: the capacity in, the bytes written out. 1 decoded, 0 failed.
int HexToBin(const char* text, unsigned char* buffer, std::size_t* length);
// The same over `size` characters, which may include zero bytes (they do not decode).
int HexToBin(const char* text, std::size_t size, unsigned char* buffer, std::size_t* length);
// Writes the list of supported forms.
void PrintSlotIdFormats();
