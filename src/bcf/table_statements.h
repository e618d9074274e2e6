// The table statements of a page: CHIPSET register tables (RAW and FORMAT
// views) and the special tables, each a block of lines over a working copy.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

// Each reads the rest of an EDIT SPECIAL or DISPLAY SPECIAL line of the type.
void process_chipset(uint16_t type);
void process_raw(uint16_t type, member* m, uint16_t n);
void process_formatted(uint16_t type, member* m, uint16_t n);
void process_textlines(uint16_t type);
void process_fdisk(uint16_t type);
void process_vidtable(uint16_t type);
void process_vid3table(uint16_t type);
void process_bytetable(uint16_t type);
void process_directtable(uint16_t type);
void process_indexedtable(uint16_t type);

struct bit_range {
  uint8_t mask;
  uint8_t lowest;
  uint8_t highest;
};
// BIT | BITS a [(THRU | TO | AND) b]
bit_range parse_bit_range();

// The register table of a CHIPSET member, made and filled from the image on
// first use.
idaux* get_idaux(member* m, uint16_t n);
// Disables the FORMAT lines whose register or pair the table lacks.
void check_formatted_lines(idaux* aux);
// Marks the RAW lines of the pairs that FORMAT lines address by OFFSET.
void mark_offset_pairs(idaux* aux, const bool (&used)[256]);

// How byte-table rows are named when the table has no label.
struct row_format {
  bool numbered;       // "Row #r: (firsth-lasth)", else "CRfirst-CRlast"
  uint8_t row_digits;  // of r
  uint8_t digits;      // of first and last, in hexadecimal
};
void create_multiple_lines(bytetable_desc* d, uint16_t type, member* m, uint8_t kind,
                           uint16_t table_flag, const char* help, const char* label,
                           const row_format& format);

// The end of a description: the working copies from the image, then the
// FORMAT line checks of every register table.
void finish_description_tables();

}  // namespace pv
