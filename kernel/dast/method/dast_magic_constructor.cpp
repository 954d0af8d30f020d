// The two registries' list heads and their instantiations.
#include "dast/method/dast_magic_constructor.h"

template <class T>
typename MagicConstructor<T>::Node*& MagicConstructor<T>::head_cell() {
    static Node* first = nullptr;
    return first;
}

template class MagicConstructor<DastBaseMethod>;
template class MagicConstructor<DastDetectorInterface>;
