/* The names this image exports, as the platform's loader lists them. */
	.section .exports,"a",@progbits
	.asciz "process_refs"
	.section .note.GNU-stack,"",@progbits
