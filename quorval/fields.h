// The eight class statements, one file per field family.
#pragma once

#include "class_statement.h"

namespace quorval {

extern const ClassSpec kInt64FieldClass;
extern const ClassSpec kUInt64FieldClass;
extern const ClassSpec kInt32FieldClass;
extern const ClassSpec kUInt32FieldClass;
extern const ClassSpec kDateFieldClass;
extern const ClassSpec kTimeFieldClass;
extern const ClassSpec kTimestampFieldClass;
extern const ClassSpec kDateTimeFieldClass;

}  // namespace quorval
