// The one way media reports a problem: a single line naming the file and the cause.
#pragma once

#include <stdexcept>
#include <string>

namespace media {

// what(): "cannot read 'PATH': CAUSE" or "cannot write 'PATH': CAUSE"; the parts are kept for
// callers that phrase the line their own way.
class MediaError : public std::runtime_error {
  public:
    MediaError(const std::string& verb, const std::string& path, const std::string& cause)
        : std::runtime_error(verb + " '" + path + "': " + cause), path_(path), cause_(cause) {}
    const std::string& path() const { return path_; }
    const std::string& cause() const { return cause_; }

  private:
    std::string path_;
    std::string cause_;
};

}  // namespace media
