// DXC loading; see dxc_library.h.
