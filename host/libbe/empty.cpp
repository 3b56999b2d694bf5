// Placeholder until the kits have sources of their own.
