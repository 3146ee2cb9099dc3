// The one rule of a download folder that goes away while the game downloads
// (a disk unplugged, a network share lost, a file system unmounted): the
// download pauses with a sentence, and goes on by itself once the same folder
// is back. Both front ends poll it about once a second while a download runs
// and present what it says; nothing is booked from a folder that is gone
// (the configuration module and the download controller refuse it too).
#pragma once

#include <string>

#include "config/FolderPresence.h"

namespace ferrovane::display {

class CFolderWatch {
public:
    enum class Change { Same, Gone, Back };

    // Takes the folder as it is now (its device).
    void Watch(const std::string& folder);
    // Gone or Back once, when that changes; Same otherwise (and unwatched).
    Change Poll();
    bool Gone() const { return m_gone; }
    const std::string& Folder() const { return m_folder; }

    // "下载目录 … 不见了 …" and "下载目录又可以使用了 …", in the run's language.
    std::string GoneText() const;
    static std::string BackText();

private:
    std::string m_folder;
    FolderIdentity m_identity;
    bool m_gone = false;
};

}  // namespace ferrovane::display
