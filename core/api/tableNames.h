// Expands a member table into the export names it makes (the manifest and the version script).
#pragma once

#define VC_GEN_NAME(kind, ...) VC_NAME_##kind(__VA_ARGS__)
#define VC_NAME_CREATE(Cls, Type) #Cls "_create",
#define VC_NAME_RELEASE(Cls) #Cls "_release",
#define VC_NAME_BIND(Cls, Type, M) #Cls "_bind" #M,
#define VC_NAME_SET(Cls, Type, M) #Cls "_set" #M,
#define VC_NAME_PROP(Cls, Type, M) #Cls "_bind" #M, #Cls "_set" #M,
#define VC_NAME_COLL(Cls, Type, M) #Cls "_bind" #M, #Cls "_set" #M, #Cls "_reset" #M,
#define VC_NAME_EVENT(Cls, Type, M) #Cls "_bind" #M,
#define VC_NAME_METHOD(Cls, Type, m, ...) #Cls "_" #m,
#define VC_NAME_CUSTOM(name) #name,
