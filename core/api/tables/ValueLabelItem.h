/*
 * Lists the exports of ValueLabelItem: create, release, and one property each for its Value and
 * Label.
 */
#pragma once

#define VC_TABLE_INCLUDE_ValueLabelItem "runtime/ValueLabelItem.h"

#define VC_TABLE_ValueLabelItem(X)                   \
  X(CREATE, ValueLabelItem, ValueLabelItem)          \
  X(RELEASE, ValueLabelItem)                         \
  X(PROP, ValueLabelItem, ValueLabelItem, Value)     \
  X(PROP, ValueLabelItem, ValueLabelItem, Label)
