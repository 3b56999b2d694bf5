// The palette's inverse table, host/palette/palette-runs.bin, as read-only
// data of libbe: nothing is built or read when a process starts.
	.section .rodata
	.balign 4
	.globl mossvane_palette_runs
	.hidden mossvane_palette_runs
	.type mossvane_palette_runs, @object
mossvane_palette_runs:
	.incbin MOSSVANE_PALETTE_RUNS
.Lend:
	.size mossvane_palette_runs, .Lend - mossvane_palette_runs

	.balign 4
	.globl mossvane_palette_runs_size
	.hidden mossvane_palette_runs_size
	.type mossvane_palette_runs_size, @object
mossvane_palette_runs_size:
	.long .Lend - mossvane_palette_runs
	.size mossvane_palette_runs_size, 4

	.section .note.GNU-stack, "", @progbits
