// SPDX-License-Identifier: Apache-2.0
// A json-c document that its maker owns: released (json_object_put, the
// whole tree) when the owner goes, on every path.
#ifndef COMMON_JSON_DOC_H
#define COMMON_JSON_DOC_H

#include <json-c/json.h>

#include <memory>

namespace json_doc {

struct JsonPut {
    void operator()(json_object *doc) const { json_object_put(doc); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

}  // namespace json_doc

#endif
