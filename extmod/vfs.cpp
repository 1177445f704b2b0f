// The mount table: path resolution, calls on the mounted objects, open()
// and the import stat. Every file-system action ends in a method call on the
// mounted object, looked up by name, so any object offering the protocol can
// be mounted; FAT volumes also answer the import stat natively.
#include "extmod/vfs.h"

#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/runtime.h"

ov_vfs_mount_t *ov_vfs_lookup_path(const char *path, const char **path_out) {
    *path_out = nullptr;
    bool is_abs = *path == '/';
    if (is_abs) {
        ++path;
    } else if (OV_STATE_VM(vfs_cur) != nullptr) {
        // Relative paths go to the current mount, whose own current
        // directory resolves them.
        *path_out = path;
        return OV_STATE_VM(vfs_cur);
    }
    if (*path == '\0') {
        return nullptr;
    }
    for (ov_vfs_mount_t *vfs = OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        size_t len = vfs->len - 1;
        if (len == 0) {
            // The root mount takes the whole path, its '/' included (a
            // relative path taken as absolute has none to restore).
            *path_out = is_abs ? path - 1 : path;
            return vfs;
        }
        if (strncmp(path, vfs->str + 1, len) == 0) {
            if (path[len] == '/') {
                *path_out = path + len;
                return vfs;
            }
            if (path[len] == '\0') {
                *path_out = "/";
                return vfs;
            }
        }
    }
    return OV_VFS_NONE;
}

ov_obj_t ov_vfs_proxy_call(ov_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ov_obj_t *args) {
    if (vfs == OV_VFS_NONE) {
        ov_raise_OSError(OV_ENODEV);
    }
    if (vfs == nullptr) {
        ov_raise_OSError(OV_EPERM);
    }
    ov_obj_t meth[2 + 2];
    ov_load_method(vfs->obj, meth_name, meth);
    for (size_t i = 0; i < n_args; ++i) {
        meth[2 + i] = args[i];
    }
    return ov_call_method_n_kw(n_args, 0, meth);
}

ov_import_stat_t ov_vfs_import_stat(const char *path) {
    const char *path_out;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(path, &path_out);
    if (vfs == OV_VFS_NONE || vfs == nullptr) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    auto proto = static_cast<const ov_vfs_proto_t *>(ov_proto_get(OV_QSTR_VfsFat, vfs->obj));
    if (proto != nullptr) {
        return proto->import_stat(ov_obj_to_ptr<void>(vfs->obj), path_out);
    }
    // Another kind of file system: ask its stat(), where any failure means
    // there is nothing.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t arg = ov_obj_new_str_from_cstr(path_out);
        ov_obj_t st = ov_vfs_proxy_call(vfs, OV_QSTR_stat, 1, &arg);
        nlr_pop();
        size_t len;
        ov_obj_t *items;
        ov_obj_tuple_get(st, &len, &items);
        if (len > 0 && (ov_obj_get_int(items[0]) & OV_S_IFDIR)) {
            return OV_IMPORT_STAT_DIR;
        }
        return OV_IMPORT_STAT_FILE;
    }
    return OV_IMPORT_STAT_NO_EXIST;
}

bool ov_vfs_umount_mount(ov_vfs_mount_t *vfs) {
    for (ov_vfs_mount_t **link = &OV_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        if (*link == vfs) {
            *link = vfs->next;
            if (OV_STATE_VM(vfs_cur) == vfs) {
                OV_STATE_VM(vfs_cur) = nullptr;
            }
            ov_vfs_proxy_call(vfs, OV_QSTR_umount, 0, nullptr);
            return true;
        }
    }
    return false;
}

void ov_vfs_umount(ov_obj_t mnt) {
    const char *mnt_str = nullptr;
    size_t mnt_len = 0;
    if (ov_obj_is_str(mnt)) {
        mnt_str = ov_obj_str_get_str(mnt);
        mnt_len = ov_obj_str_get_len(mnt);
    }
    for (ov_vfs_mount_t *vfs = OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        bool match = mnt_str != nullptr ? (vfs->len == mnt_len && memcmp(vfs->str, mnt_str, mnt_len) == 0)
                                        : vfs->obj == mnt;
        if (match) {
            (void)ov_vfs_umount_mount(vfs);
            return;
        }
    }
    ov_raise_OSError(OV_EINVAL);
}

void ov_vfs_umount_heap_mounts() {
    for (;;) {
        ov_vfs_mount_t *vfs = OV_STATE_VM(vfs_mount_table);
        while (vfs != nullptr && !gc_ptr_on_heap(vfs)) {
            vfs = vfs->next;
        }
        if (vfs == nullptr) {
            break;
        }
        // The record is unlinked before umount() is called, so a raise
        // cannot bring it back round.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            (void)ov_vfs_umount_mount(vfs);
            nlr_pop();
        }
    }
    ov_vfs_mount_t *last = OV_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    OV_STATE_VM(vfs_cur) = last;
}

ov_obj_t ov_vfs_open(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_file, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mode, OV_ARG_OBJ, {.u_rom_obj = ov_obj_new_qstr(OV_QSTR_r)}},
        {OV_QSTR_buffering, OV_ARG_INT, {.u_int = -1}},
        {OV_QSTR_encoding, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t vals[4];
    ov_arg_parse_all(n_args, args, kw_args, 4, allowed_args, vals);
    ov_obj_t path = vals[ARG_file].u_obj;
    const char *path_out;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(ov_obj_str_get_str(path), &path_out);
    ov_obj_t call_args[2] = {
        vfs == nullptr || vfs == OV_VFS_NONE ? path : ov_obj_new_str_from_cstr(path_out),
        vals[ARG_mode].u_obj,
    };
    return ov_vfs_proxy_call(vfs, OV_QSTR_open, 2, call_args);
}
