#pragma once
// Intrusive doubly linked list used by every queue of the transport. A list is one sentinel
// node; every queued record embeds its node as its first member, so a node pointer is also
// the record pointer.

#include <cstddef>

extern "C" {

typedef struct _ENetListNode {
  struct _ENetListNode* next;
  struct _ENetListNode* previous;
} ENetListNode;

typedef ENetListNode* ENetListIterator;

typedef struct _ENetList {
  ENetListNode sentinel;
} ENetList;

void enet_list_clear(ENetList* list);
ENetListIterator enet_list_insert(ENetListIterator position, void* data);
void* enet_list_remove(ENetListIterator position);
ENetListIterator enet_list_move(ENetListIterator position, void* data_first, void* data_last);
size_t enet_list_size(ENetList* list);

} // extern "C"

inline ENetListIterator enet_list_begin(ENetList* list) {
  return list->sentinel.next;
}
inline ENetListIterator enet_list_end(ENetList* list) {
  return &list->sentinel;
}
inline bool enet_list_empty(ENetList* list) {
  return enet_list_begin(list) == enet_list_end(list);
}
inline ENetListIterator enet_list_next(ENetListIterator iterator) {
  return iterator->next;
}
inline ENetListIterator enet_list_previous(ENetListIterator iterator) {
  return iterator->previous;
}
inline void* enet_list_front(ENetList* list) {
  return list->sentinel.next;
}
inline void* enet_list_back(ENetList* list) {
  return list->sentinel.previous;
}
