// MagicConstructor<T>: the registry that makes methods (T = DastBaseMethod)
// and detector interfaces (T = DastDetectorInterface) by their packed type
// code or their registered name.
//
// Every class registers itself by one static MagicConstructor<T>::Node in
// its own source file:
//   static MagicConstructor<DastBaseMethod>::Node node(
//       [] { return static_cast<DastBaseMethod*>(new DimeEditMethod); });
// The node makes a prototype, takes its magic() and type_name(), destroys it
// and puts itself at the head of the list. Registration runs during static
// initialisation only; afterwards the lists never change, so lookups take no
// lock. Nodes live until the library is unloaded.
#pragma once

#include <cstring>

#include "ace/core/mem.h"
#include "ace/core/string_list.h"
#include "dast/method/dast_method.h"

template <class T>
class MagicConstructor {
  public:
    // Makes a new object of the registered class; null when memory fails.
    using Factory = T* (*)();

    struct Node {
        explicit Node(Factory make) : next(nullptr), code(-1), name(nullptr), factory(make) {
            if (T* prototype = make ? make() : nullptr) {
                code = prototype->magic();
                name = prototype->type_name();
                delete prototype;
            }
            ace_init_case_tables();
            next = head_cell();
            head_cell() = this;
        }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        Node* next;        // the next node; null at the end
        int code;          // the packed type code of the class
        const char* name;  // the registered name (a static string, upper case)
        Factory factory;   // makes an object of the class
    };

    // A new object of the first class registered under code; null when none
    // matches or its factory fails.
    static T* produce(int code) {
        for (const Node* n = head(); n; n = n->next)
            if (n->code == code) return n->factory();
        return nullptr;
    }
    // The same by name, compared after upper-casing a copy byte by byte
    // ("edit" and "EDIT" match, "EDIT " does not); null for a null name.
    static T* produce_by_name(const char* name) {
        if (!name) return nullptr;
        AceAttach lat;
        char* upper = lat.strdup(name, -1);
        if (!upper) return nullptr;
        ace_to_upper(upper);
        for (const Node* n = head(); n; n = n->next)
            if (n->name && std::strcmp(n->name, upper) == 0) return n->factory();
        return nullptr;
    }
    // The first node (the last registered); null when the list is empty.
    static const Node* head() { return head_cell(); }

  private:
    // The list head, defined once in the library for both registries.
    static Node*& head_cell();
};

extern template class MagicConstructor<DastBaseMethod>;
extern template class MagicConstructor<DastDetectorInterface>;
