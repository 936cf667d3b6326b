#pragma once
// What a download that does not finish may leave in the download folder, and nothing
// else: the empty file at its destination, and the writer's partial file beside it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/downloads/download_file.h"

namespace shell::downloads {

class DownloadLeftovers {
public:
    // `partial_suffix`: the writer works in "<destination><partial_suffix>", a name that
    // reserve_file saw free.
    DownloadLeftovers(const ReservedFile& destination, std::string_view partial_suffix);

    // Takes note of the files the writer made, as they stand now: the destination when it
    // is an empty regular file (the writer may replace the reserved one with its own), and
    // the partial file when it is a regular file. Call it once the writer says it has made
    // them, so the ones noted are the writer's.
    void note_made();

    // Removes the destination while it is still the empty file noted (or reserved), and the
    // noted partial file while that name still holds the same file. Whatever else stands
    // there (a finished download, a file put in their place) is left alone.
    void remove() const;

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };

    ReservedFile destination_;  // the empty file there: the reserved one, or the writer's in its place
    std::string partial_path_;
    std::optional<Identity> partial_;
};

}  // namespace shell::downloads
