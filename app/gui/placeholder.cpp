// The Qt layer's widgets live in this folder.
