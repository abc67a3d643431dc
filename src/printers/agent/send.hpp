// A sliced job leaves the system: zipped and uploaded to a printer host with progress, or
// converted into a printer file. Only job folders that this process's slicing created are
// accepted (JobFolder), before anything is read, zipped or sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/task.hpp"

namespace tessivar::agent {

// The canonical path of a folder that this process made for a job (the job-folder registry);
// anything else is refused with ErrNotJobFolder.
Result<std::string> JobFolder(const std::string& folder);
const Error& ErrNotJobFolder();

// Nanoseconds since 1970.
int64_t UnixNanos();

// The upload progress counter that every chunk of the upload passes through: 10 once the zip
// has started, up to 100 as its bytes pass, in the task registry under ID.
struct ProgressWriter {
  int64_t Size = 0;  // bytes of the job folder's files
  std::string ID;
  int64_t bytesWritten = 0;
  int64_t lastUpdate = 0;    // ns since 1970
  int64_t updatePeriod = 0;  // ns
  std::function<int64_t()> Now = UnixNanos;

  // Counts the chunk and reports; never fails.
  size_t Write(std::string_view chunk);
};

// Bytes of the entries under folder that are not folders (links counted as themselves), and
// the walk's failure; the sum counts what was walked.
std::pair<int64_t, Status> DirSize(const std::string& folder);

// Zips the job folder and uploads it; {"file": name}.
Result<std::map<std::string, std::string>> SliceSend(const std::string& folder, std::string_view host,
                                                      const std::string& profileID,
                                                      const std::string& name, const std::string& taskID);

// Builds the upload's multipart body in memory from the zip stream and posts it.
Status UploadFile(const std::string& folder, std::string_view host, Pipe::Reader& zip,
                  const std::string& name, const std::string& profileID, const std::string& taskID);

// Converts the job folder into a printer file of the format ("uvj", "ctb", ... in lower case)
// through the plate exporter; the path of the file in the temporary folder, which stays.
Result<std::string> SliceConvertDownload(const std::string& folder, const std::string& formatName);

// The multipart body: fields "Path" and "ProfileID", then the file part "ZipFile" named after
// the base name of name and ".obrelux", its content read from zip through progress. Returns
// (body, content type).
Result<std::pair<std::string, std::string>> UploadBody(Pipe::Reader& zip, const std::string& name,
                                                       const std::string& profileID,
                                                       ProgressWriter& progress);

}  // namespace tessivar::agent
