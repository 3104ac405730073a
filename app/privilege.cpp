#include "app/privilege.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "probe/icmp_access.h"

namespace Pelorin {

namespace {

struct Capabilities {
    std::uint64_t effective = 0;
    std::uint64_t permitted = 0;
    std::uint64_t inheritable = 0;
};

// Raw system calls: no libcap for three words.
bool ReadCapabilities(Capabilities& caps) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const auto join = [](std::uint32_t low, std::uint32_t high) {
        return (std::uint64_t{high} << 32) | low;
    };
    caps.effective = join(data[0].effective, data[1].effective);
    caps.permitted = join(data[0].permitted, data[1].permitted);
    caps.inheritable = join(data[0].inheritable, data[1].inheritable);
    return true;
}

bool ClearCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capset, &header, data) == 0;
}

void Say(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

[[noreturn]] void Refuse(const char* what) {
    Say("pelorin : impossible d'abandonner les privilèges de ce lancement (");
    Say(what);
    Say(") : le programme s'arrête plutôt que de fonctionner avec eux.\n");
    _exit(1);
}

}  // namespace

void LeavePrivileges() {
    uid_t uid = 0, euid = 0, suid = 0;
    gid_t gid = 0, egid = 0, sgid = 0;
    if (getresuid(&uid, &euid, &suid) != 0 || getresgid(&gid, &egid, &sgid) != 0) {
        Refuse("identités illisibles");
    }
    Capabilities caps;
    const bool capsKnown = ReadCapabilities(caps);
    const bool root = uid == 0;
    const bool otherIdentity = euid != uid || suid != uid || egid != gid || sgid != gid;
    // The kernel marks every start that raised privileges: set-id bits and file capabilities.
    const bool raised = getauxval(AT_SECURE) != 0 || otherIdentity ||
                        (!root && (!capsKnown || caps.permitted != 0 || caps.effective != 0));
    if (!raised) {
        return;
    }

    // Groups first: changing them needs the user identity that is about to go.
    if ((egid != gid || sgid != gid) && setresgid(gid, gid, gid) != 0) {
        Refuse("setresgid");
    }
    if ((euid != uid || suid != uid) && setresuid(uid, uid, uid) != 0) {
        Refuse("setresuid");
    }
    if (!root) {
        // The ambient set goes with the permitted one; cleared on its own too for kernels
        // that keep it apart.
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
        if (!ClearCapabilities()) {
            Refuse("capset");
        }
    }
    // Nothing this process starts may gain a privilege again either. The bounding set is left
    // alone: trimming it needs CAP_SETPCAP, and with this flag no program started gains anything.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        Refuse("PR_SET_NO_NEW_PRIVS");
    }

    // Checked, not assumed.
    if (getresuid(&uid, &euid, &suid) != 0 || euid != uid || suid != uid) {
        Refuse("identité d'utilisateur");
    }
    if (getresgid(&gid, &egid, &sgid) != 0 || egid != gid || sgid != gid) {
        Refuse("identité de groupe");
    }
    if (!root && (!ReadCapabilities(caps) || caps.effective != 0 || caps.permitted != 0 ||
                  caps.inheritable != 0)) {
        Refuse("capacités");
    }
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
        Refuse("PR_SET_NO_NEW_PRIVS");
    }

    Say("pelorin : Pelorin ne fonctionne jamais avec des privilèges : ceux de ce lancement "
        "(bit setuid ou setgid, capacités) sont abandonnés.\n"
        "Pour sonder sans privilège, admettre les groupes des utilisateurs aux sockets ICMP "
        "« ping » (net.ipv4.ping_group_range) :\n");
    Say(Pinger::PingSocketSetting);
}

}  // namespace Pelorin
