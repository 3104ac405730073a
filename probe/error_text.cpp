#include "probe/error_text.h"

#include <new>
#include <system_error>

#include <cerrno>

namespace Pinger {

std::string SystemErrorText(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "permission refusée";
        case ENOSPC:
            return "plus d'espace disponible sur le périphérique";
        case EDQUOT:
            return "quota d'espace disque dépassé";
        case EROFS:
            return "système de fichiers en lecture seule";
        case ENOENT:
            return "dossier inexistant";
        case ENOTDIR:
            return "un élément du chemin n'est pas un dossier";
        case EISDIR:
            return "est un dossier";
        case ENAMETOOLONG:
            return "nom de fichier trop long";
        case ELOOP:
            return "trop de liens symboliques dans le chemin";
        case EEXIST:
            return "le fichier existe déjà";
        case EFBIG:
            return "fichier trop grand";
        case ETXTBSY:
            return "fichier occupé";
        case EBUSY:
            return "périphérique ou ressource occupé";
        case EMFILE:
        case ENFILE:
            return "trop de fichiers ouverts";
        case ENOMEM:
            return "mémoire insuffisante";
        case ENOBUFS:
            return "mémoire tampon insuffisante";
        case EIO:
            return "erreur d'entrée-sortie";
        case EPIPE:
            return "le lecteur a fermé le tube";
        case EBADF:
            return "descripteur de fichier fermé ou invalide";
        case EAGAIN:
            return "ressource temporairement indisponible";
        case EINVAL:
            return "argument invalide";
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
            return "type de socket non pris en charge par le système";
        case ENODEV:
        case ENXIO:
            return "périphérique inexistant";
        default:
            return "erreur système n° " + std::to_string(error);
    }
}

std::string FailureText(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return "mémoire insuffisante";
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure);
        system != nullptr && system->code().category() == std::generic_category()) {
        return SystemErrorText(system->code().value());
    }
    return failure.what();
}

}  // namespace Pinger
