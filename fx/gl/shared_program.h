// The module's linked program objects, shared by every fx::Program built from the same vertex and
// fragment source on the same GL context: a host that keeps many instances on one context compiles
// each pass once, holds its driver code once, and deletes it only when the last instance lets go.
//
// Entries are keyed by the context's identity (fx::CurrentContext) and the two sources, byte for
// byte, and counted by reference. Called from InitGL and DeInitGL of instances, with the context
// current; instances on two render threads with two contexts may call at once, so the table has
// a lock. A program's uniform values are shared with its object: owners set every uniform a draw
// reads before that draw.
//
// A host may destroy a context without DeInitGL and make another whose handle has the same value.
// The names an entry holds are then dead or someone else's, so an entry is trusted only while its
// name still is a linked program whose two attached shaders carry exactly the entry's sources;
// otherwise it is dropped without any GL call on its name, and its remaining holders never delete.
#pragma once

#include "fx/gl/gl.h"

namespace fx {

// Opaque entry of the table; a Program holding one owns one reference.
struct SharedProgram;

// The entry for (context, vs, fs) with one more reference, its program object in *id; null (and
// *id 0) when there is none that is still sound. context: the one current on the calling thread.
SharedProgram* AcquireSharedProgram(const void* context, const char* vs, const char* fs,
                                    GLuint* id);

// Enters id, just linked from vs and fs on the current context, with one reference. Null when
// the table cannot take it (out of memory): the caller then owns id alone.
SharedProgram* PublishSharedProgram(const void* context, const char* vs, const char* fs, GLuint id);

// Drops one reference, and deletes the program object with the last one, provided its context is
// the current one and the name still is the entry's program.
void ReleaseSharedProgram(SharedProgram* entry);

}  // namespace fx
