/*
 * The platform's start-up code, linked into every launchable image.
 *
 * It gives the image its program interpreter and its entry point. The
 * dynamic loader jumps to _start with the initial stack (argc, argv, NULL,
 * envp, NULL, auxv) at %esp and its own clean-up function in %edx; _start
 * hands both, and the image's main, to libroot, which runs main and exits
 * with its result. Position independent: the image is a shared object.
 */
	.section .interp,"a",@progbits
	.asciz "/lib/ld-linux.so.2"

	.text
	.globl _start
	.hidden _start
	.type _start,@function
_start:
	xorl	%ebp, %ebp
	movl	%esp, %ecx
	andl	$-16, %esp
	call	1f
1:	popl	%ebx
	addl	$_GLOBAL_OFFSET_TABLE_+[.-1b], %ebx
	leal	main@GOTOFF(%ebx), %eax
	subl	$4, %esp
	pushl	%edx
	pushl	%ecx
	pushl	%eax
	call	_libroot_start@PLT
	hlt
	.size _start, .-_start

	.section .note.GNU-stack,"",@progbits
