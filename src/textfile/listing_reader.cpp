#include "textfile/listing_reader.h"

#include <utility>

#include "runtime/host_error.h"
#include "runtime/run_error.h"
#include "textfile/file_name.h"

namespace tolvan {

void ListingReader::open_listing(std::string_view name) {
  check_file_name(name);
  file_.descriptor.close();  // a second open does not keep the first
  file_.path = name;
  host::Opened opened = host::open_for_reading(file_.path);
  if (opened.error != 0) throw host_error(opened.error, file_.path);
  const host::FileStatus status = host::status_of(opened.file);
  if (status.error != 0) throw host_error(status.error, file_.path);
  // Only a regular file ends: a FIFO or a device put in the listing's place
  // after the existence test could hold the run for good.
  if (!status.regular) throw dos_error(kDosAccessDenied);
  file_.descriptor = std::move(opened.file);
  file_.identity = status.identity;
  framer_.restart(file_);
}

std::size_t ListingReader::ListingFile::read_block(char* buffer, std::size_t size,
                                                   std::uint64_t offset) {
  const host::Transfer read = host::read_at(descriptor, buffer, size, offset);
  if (read.error != 0) throw host_error(read.error, path);
  return read.count;
}

void ListingReader::close() { file_.descriptor.close(); }  // a failure to close is not reported

std::optional<host::FileIdentity> ListingReader::identity() const {
  if (!file_.descriptor.is_open()) return std::nullopt;
  return file_.identity;
}

}  // namespace tolvan
