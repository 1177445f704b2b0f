// Files on a FAT volume: FileIO (binary) and TextIOWrapper (text), one
// record over the driver's open-file state, with the generic stream methods.
// Both are allocated with a finaliser so that a forgotten file is closed.
#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/filesystem.h"

namespace {

// Opens files on a FAT volume and serves their reads, writes, seeks and closes through the generic
// stream layer. Opening parses the mode, checks write access, allocates the object and lets the
// driver fill its state; the stream functions then work on that state alone. Text and binary files
// share all of this code and differ in their type and the text mark in the stream protocol. A null
// fp.obj.fs means closed, which makes closing twice harmless and tells the finaliser whether
// anything is left to do.
struct pyb_file_obj_t {
    ov_obj_base_t base;
    FIL fp;
};

pyb_file_obj_t *file_of(ov_obj_t self) { return ov_obj_to_ptr<pyb_file_obj_t>(self); }

size_t file_read(ov_obj_t self_in, void *buf, size_t size, int *errcode) {
    pyb_file_obj_t *self = file_of(self_in);
    unsigned done;
    FRESULT res = f_read(&self->fp, buf, unsigned(size), &done);
    if (res != FR_OK) {
        *errcode = ov_vfs_fat_errno(res);
        return OV_STREAM_ERROR;
    }
    // May be less than size near the end of the file, and is 0 at the end.
    return done;
}

size_t file_write(ov_obj_t self_in, const void *buf, size_t size, int *errcode) {
    pyb_file_obj_t *self = file_of(self_in);
    unsigned done;
    FRESULT res = f_write(&self->fp, buf, unsigned(size), &done);
    if (res != FR_OK) {
        *errcode = ov_vfs_fat_errno(res);
        return OV_STREAM_ERROR;
    }
    // On a full volume the driver returns FR_OK with a short count, so the count has to be
    // compared to notice it. The bytes that did fit remain in the file.
    if (done != size) {
        *errcode = OV_ENOSPC;
        return OV_STREAM_ERROR;
    }
    return done;
}

ov_uint_t file_ioctl(ov_obj_t self_in, ov_uint_t request, uintptr_t arg, int *errcode) {
    pyb_file_obj_t *self = file_of(self_in);
    switch (request) {
        case OV_STREAM_SEEK: {
            auto *s = reinterpret_cast<ov_stream_seek_t *>(arg);
            int64_t base = 0;
            // Whence 0 counts from the start, 1 from the current position and 2 from the end: in a
            // 100-byte file, whence 2 with offset -10 moves to 90.
            if (s->whence == 1) {
                base = int64_t(f_tell(&self->fp));
            } else if (s->whence == 2) {
                base = int64_t(f_size(&self->fp));
            }
            // Failures to move are not reported here: the position stays
            // where the driver left it.
            (void)f_lseek(&self->fp, FSIZE_t(base + int64_t(s->offset)));
            // The position reached is handed back, not the one requested. In a 100-byte file
            // opened for reading, a seek to 150 gives 100.
            s->offset = ov_off_t(uint32_t(f_tell(&self->fp)));
            return 0;
        }
        case OV_STREAM_FLUSH: {
            FRESULT res = f_sync(&self->fp);
            if (res != FR_OK) {
                *errcode = ov_vfs_fat_errno(res);
                return OV_STREAM_ERROR;
            }
            return 0;
        }
        case OV_STREAM_CLOSE:
            // A successful close clears this field, so a second close returns 0 without calling
            // the driver. After a failed close it stays set, and the finaliser tries again.
            if (self->fp.obj.fs != nullptr) {
                FRESULT res = f_close(&self->fp);
                if (res != FR_OK) {
                    *errcode = ov_vfs_fat_errno(res);
                    return OV_STREAM_ERROR;
                }
            }
            return 0;
        default:
            *errcode = OV_EINVAL;
            return OV_STREAM_ERROR;
    }
}

void file_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<io.%q %p>", ov_obj_get_type_qstr(self_in), ov_obj_to_ptr<void>(self_in));
}

// The finaliser: a close that cannot raise.
ov_obj_t file_del(ov_obj_t self_in) {
    pyb_file_obj_t *self = file_of(self_in);
    if (self->fp.obj.fs != nullptr) {
        (void)f_close(&self->fp);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(file_del_obj, file_del);

constinit const ov_rom_map_elem_t file_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_readlines), OV_ROM_PTR(&ov_stream_unbuffered_readlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_stream_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_seek), OV_ROM_PTR(&ov_stream_seek_obj)},
    {OV_ROM_QSTR(OV_QSTR_tell), OV_ROM_PTR(&ov_stream_tell_obj)},
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&file_del_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_stream___enter___obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
constinit const ov_obj_dict_t file_locals_dict = ov_rom_dict(file_locals_dict_table);

// The protocol of binary files; without the text mark, the stream methods deliver bytes.
constinit const ov_stream_p_t fileio_stream_p = {
    .name = OV_QSTRnull,
    .read = file_read,
    .write = file_write,
    .ioctl = file_ioctl,
};

constinit const ov_stream_p_t textio_stream_p = {
    .name = OV_QSTRnull,
    .read = file_read,
    .write = file_write,
    .ioctl = file_ioctl,
    .is_text = true,
};

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(ov_type_vfs_fat_fileio, OV_QSTR_FileIO, OV_TYPE_FLAG_ITER_IS_STREAM,
                         ov_slot_print(file_print), ov_slot_protocol(&fileio_stream_p),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&file_locals_dict)));

OV_DEFINE_CONST_OBJ_TYPE(ov_type_vfs_fat_textio, OV_QSTR_TextIOWrapper, OV_TYPE_FLAG_ITER_IS_STREAM,
                         ov_slot_print(file_print), ov_slot_protocol(&textio_stream_p),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&file_locals_dict)));

ov_obj_t ov_vfs_fat_file_open(fs_user_mount_t *vfs, ov_obj_t path, ov_obj_t mode_in) {
    const char *mode_s = ov_obj_str_get_str(mode_in);
    uint8_t mode = 0;
    unsigned n_rwxa = 0;
    unsigned n_plus = 0;
    unsigned n_bt = 0;
    const ov_obj_type_t *type = &ov_type_vfs_fat_textio;
    // Each letter adds its access bits and is counted, so that the combination can be judged after
    // the loop. The last b or t picks the object type, and text is the default.
    for (const char *m = mode_s; *m != 0; ++m) {
        switch (*m) {
            case 'r':
                mode |= FA_READ;
                ++n_rwxa;
                break;
            case 'w':
                mode |= FA_WRITE | FA_CREATE_ALWAYS;
                ++n_rwxa;
                break;
            case 'x':
                mode |= FA_WRITE | FA_CREATE_NEW;
                ++n_rwxa;
                break;
            case 'a':
                mode |= FA_WRITE | FA_OPEN_ALWAYS;
                ++n_rwxa;
                break;
            case '+':
                mode |= FA_READ | FA_WRITE;
                ++n_plus;
                break;
            case 'b':
                type = &ov_type_vfs_fat_fileio;
                ++n_bt;
                break;
            case 't':
                type = &ov_type_vfs_fat_textio;
                ++n_bt;
                break;
            default:
                ov_arg_error_invalid(OV_QSTR_mode);
        }
    }
    // Exactly one of r, w, x and a is needed, with at most one + and one of b or t. "rb" and "w+"
    // pass, while "rw", "b" and "rbt" are refused.
    if (n_rwxa != 1 || n_plus > 1 || n_bt > 1) {
        ov_arg_error_invalid(OV_QSTR_mode);
    }
    // Checked before f_open, because opening with w would already have emptied an existing file.
    if ((mode & FA_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        ov_raise_OSError(OV_EROFS);
    }
    pyb_file_obj_t *o = ov_obj_malloc_with_finaliser(pyb_file_obj_t, type);
    FRESULT res = f_open(&vfs->fatfs, &o->fp, ov_obj_str_get_str(path), mode);
    if (res != FR_OK) {
        // Cleared before the object is freed, so that its finaliser finds nothing to close.
        o->fp.obj.fs = nullptr;
        m_free(o);
        ov_raise_OSError_errno_str(ov_vfs_fat_errno(res), path);
    }
    // True for r with or without b or t, but not for r+: a cluster map describes the file as it is
    // now, and a file with a map cannot grow.
    if (mode == FA_READ) {
        // A cluster map makes seeks in files opened for reading cheap; without
        // room for one the file works as well, only slower.
        uint32_t probe[2] = {2, 0};
        o->fp.cltbl = probe;
        // A dry run: the two-word table is too small for a file with data, so the driver answers
        // FR_NOT_ENOUGH_CORE and leaves the number of words it needs in probe[0].
        FRESULT r = f_lseek(&o->fp, CREATE_LINKMAP);
        // probe lives on the stack, and a non-null table switches the driver to mapped seeks, so
        // the pointer must not outlast this call.
        o->fp.cltbl = nullptr;
        if (r == FR_NOT_ENOUGH_CORE || r == FR_OK) {
            size_t needed = probe[0];
            auto *map = static_cast<uint32_t *>(m_malloc_maybe((needed + 1) * 8));
            if (map != nullptr) {
                // The first word tells the driver how many words the table has. A file in one
                // piece needs 4, so 40 bytes are allocated and map[0] is 10, which leaves room to
                // spare.
                map[0] = uint32_t((needed + 1) * 2);
                o->fp.cltbl = map;
                if (f_lseek(&o->fp, CREATE_LINKMAP) != FR_OK) {
                    // The pointer is dropped before the map is freed, and the driver goes back to
                    // following the cluster chain.
                    o->fp.cltbl = nullptr;
                    m_free(map);
                }
            }
        }
    }
    // Only the letter a sets this bit. The move to the end is made once, at opening, so a later
    // seek changes where the next write goes.
    if (mode & FA_OPEN_ALWAYS) {
        (void)f_lseek(&o->fp, f_size(&o->fp));
    }
    return ov_obj_from_ptr(o);
}
