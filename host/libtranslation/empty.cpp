// Placeholder until the kit has sources of its own.
