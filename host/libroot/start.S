/*
 * The platform's start-up glue, linked into every image built for it.
 *
 * _start(argc, argv, env) is the image's entry point, which the platform's
 * runtime loader calls as a function once the image and its libraries are
 * loaded and relocated. It keeps argv, the main thread and the environment
 * where libroot's callers find them, lets the C library and the images'
 * init routines start, and ends the team with main's result.
 *
 * Linux can also exec the file, but then its kernel jumps here with the
 * initial stack and nothing relocated: no library is loaded and the
 * protocol cannot be followed. That case is told by a word holding
 * _start's own address, which only a relocating loader makes true; it
 * writes one line and exits with status 2, by system calls alone.
 *
 * The glue also marks the image with the interface it was built for, so
 * that Haiku takes it for one of gcc 2.95's (0x00020002) and of the
 * platform's first release (0x00000500).
 *
 * Position independent, for the Pentium; needs no more than a 4-byte
 * aligned stack.
 */
	.section .rodata
	.globl _gSharedObjectHaikuABI
	.type _gSharedObjectHaikuABI, @object
	.size _gSharedObjectHaikuABI, 4
	.p2align 2
_gSharedObjectHaikuABI:
	.long 0x00020002
	.globl _gSharedObjectHaikuVersion
	.type _gSharedObjectHaikuVersion, @object
	.size _gSharedObjectHaikuVersion, 4
	.p2align 2
_gSharedObjectHaikuVersion:
	.long 0x00000500

kNotLoaded:
	.ascii "This image runs on BeOS or Haiku; on Linux start it with the "
	.ascii "stand-in's loader: launch IMAGE\n"
	.set kNotLoadedLength, . - kNotLoaded

	.data
	.p2align 2
	.type kEntryAddress, @object
	.size kEntryAddress, 4
kEntryAddress:
	.long _start

	.text
	.globl _start
	.hidden _start
	.type _start, @function
_start:
	pushl	%ebp
	movl	%esp, %ebp
	pushl	%ebx
	call	1f
1:	popl	%ebx
	addl	$_GLOBAL_OFFSET_TABLE_+[.-1b], %ebx
	leal	_start@GOTOFF(%ebx), %eax
	cmpl	%eax, kEntryAddress@GOTOFF(%ebx)
	jne	.Lnot_loaded

	/* argv_save = argv; __main_thread_id = find_thread(NULL); environ = env */
	movl	12(%ebp), %eax
	movl	argv_save@GOT(%ebx), %edx
	movl	%eax, (%edx)
	pushl	$0
	call	find_thread@PLT
	addl	$4, %esp
	movl	__main_thread_id@GOT(%ebx), %edx
	movl	%eax, (%edx)
	movl	16(%ebp), %eax
	movl	environ@GOT(%ebx), %edx
	movl	%eax, (%edx)

	pushl	16(%ebp)
	pushl	12(%ebp)
	pushl	8(%ebp)
	call	_init_c_library_@PLT
	call	_call_init_routines_@PLT
	call	main@PLT
	addl	$12, %esp
	pushl	%eax
	call	exit@PLT
	hlt

.Lnot_loaded:
	leal	kNotLoaded@GOTOFF(%ebx), %ecx	/* write(2, kNotLoaded, length) */
	movl	$kNotLoadedLength, %edx
	movl	$2, %ebx
	movl	$4, %eax
	int	$0x80
	movl	$252, %eax			/* exit_group(2) */
	movl	$2, %ebx
	int	$0x80
	hlt
	.size _start, .-_start

	.section .note.GNU-stack,"",@progbits
