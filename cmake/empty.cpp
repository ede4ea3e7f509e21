// Keeps a layer library valid while its folder holds no module yet.
